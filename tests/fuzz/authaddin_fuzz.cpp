// The authaddin.json clean-up on any file content, once with the drop set of
// the default add-in names and once with the empty name added (an empty
// -name). Properties: nothing crashes; the clean-up succeeds; a file it
// rewrites is valid JSON whose "namelist" lists the other keys of "et", and
// a file that was not JSON is left as it was; a second run changes nothing.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "addin/authaddin.h"
#include "addin/json_raw.h"
#include "cache/atomic_file.h"
#include "platform/fs.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/scratch_file.h"

namespace {

std::string readBack(const std::string& path) {
  qpd::Result<std::string> bytes = qpd::fs::readFile(path);
  FUZZ_REQUIRE(bytes.ok());
  return std::move(bytes.value);
}

// The "namelist" of a rewritten file lists the other keys of "et", each once.
// Skipped when a key holds ";", which the list cannot tell apart.
void checkNamelist(std::string_view text) {
  const auto top = qpd::json::members(text);
  FUZZ_REQUIRE(top.has_value());
  const auto etMember = std::find_if(top->begin(), top->end(),
                                     [](const qpd::json::Member& m) { return m.key == "et"; });
  FUZZ_REQUIRE(etMember != top->end());
  const auto et = qpd::json::members(etMember->value);
  FUZZ_REQUIRE(et.has_value());
  std::multiset<std::string> keys, listed;
  std::optional<std::string> namelist;
  for (const qpd::json::Member& m : *et) {
    if (m.key.find(';') != std::string::npos) return;
    if (m.key == "namelist") {
      FUZZ_REQUIRE(!namelist);
      namelist = qpd::json::stringValue(m.value);
      FUZZ_REQUIRE(namelist.has_value());
    } else {
      keys.insert(m.key);
    }
  }
  FUZZ_REQUIRE(namelist.has_value());
  if (keys.empty()) {
    FUZZ_REQUIRE(namelist->empty());
  } else {
    std::string_view rest = *namelist;
    while (true) {
      const size_t semi = rest.find(';');
      listed.emplace(rest.substr(0, semi));
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  FUZZ_REQUIRE(listed == keys);
}

void check(std::string_view input, const std::set<std::string>& drop) {
  const std::string path = qpd::fuzz::scratchFile("authaddin.json");
  FUZZ_REQUIRE(!qpd::writeFileAtomic(path, input, 0644));
  FUZZ_REQUIRE(!qpd::cleanAuthaddin(path, drop));
  const std::string once = readBack(path);
  if (once != input) {
    FUZZ_REQUIRE(qpd::json::isJson(input));
    FUZZ_REQUIRE(qpd::json::isJson(once));
    checkNamelist(once);
  }
  FUZZ_REQUIRE(!qpd::cleanAuthaddin(path, drop));
  FUZZ_REQUIRE(readBack(path) == once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input, {"morvanewps", "morvane", "morvane2"});
  check(input, {"", "morvanewps", "morvane", "morvane2"});
  return 0;
}
