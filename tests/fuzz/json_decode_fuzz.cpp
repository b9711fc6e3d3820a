// The readers of version.json, filelist.json and the health reply. Properties:
// nothing crashes; decodeTextList agrees with Boost.JSON's own value parser;
// where decodeTextMember reads the body, decodeFirstTextMember reads the same
// value, and every prefix of such a body either reads the same or asks for
// more (a reply that arrives in pieces is waited for, never refused).
#include <boost/json/parse.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_check.h"
#include "upstream/json_decode.h"

namespace {

namespace json = boost::json;

// The list Boost.JSON's value parser gives for the body: null is the empty
// list, an array holds strings and nulls; nothing for any other body.
std::optional<std::vector<std::string>> expectedList(std::string_view body) {
  json::parse_options opts;
  opts.max_depth = 10000;  // as deep as the reader goes
  boost::system::error_code ec;
  const json::value v = json::parse(body, ec, {}, opts);
  if (ec) return std::nullopt;
  std::vector<std::string> out;
  if (v.is_null()) return out;
  if (!v.is_array()) return std::nullopt;
  for (const json::value& e : v.get_array()) {
    if (e.is_null()) {
      out.emplace_back();
    } else if (e.is_string()) {
      out.emplace_back(e.get_string());
    } else {
      return std::nullopt;
    }
  }
  return out;
}

void checkList(std::string_view body) {
  const qpd::Result<std::vector<std::string>> got = qpd::decodeTextList(body);
  const std::optional<std::vector<std::string>> want = expectedList(body);
  FUZZ_REQUIRE(got.ok() == want.has_value());
  if (want) FUZZ_REQUIRE(got.value == *want);
}

void checkMember(std::string_view body, std::string_view name) {
  const qpd::Result<std::string> whole = qpd::decodeTextMember(body, name);
  bool needMore = true;
  const qpd::Result<std::string> first = qpd::decodeFirstTextMember(body, name, &needMore);
  if (!whole.ok()) return;
  FUZZ_REQUIRE(first.ok() && !needMore && first.value == whole.value);
  // Every cut is tried on short bodies; longer ones are cut at a few places.
  const size_t step = body.size() <= 256 ? 1 : body.size() / 64;
  for (size_t cut = 0; cut < body.size(); cut += step) {
    bool more = false;
    const qpd::Result<std::string> part =
        qpd::decodeFirstTextMember(body.substr(0, cut), name, &more);
    FUZZ_REQUIRE(part.ok() ? part.value == whole.value : more);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  checkList(body);
  for (const std::string_view name : {"version", "app", "Build"}) checkMember(body, name);
  return 0;
}
