// The option parser on argument lists, one argument per line of the input,
// with the option set of serve. Properties: parsing never crashes; a failure
// writes its message line and the usage text, the help request the usage
// text alone, a success nothing; the values of a successful parse read back
// unchanged from their plain spelling; an integer option reads plain
// decimal text as std::from_chars does.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/flags.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

struct Serve {
  int64_t port = 0;
  std::string upstream, cache, log;
  std::string written;  // everything the parser wrote out
  qpd::FlagSet flags{"serve", [this](std::string_view s) { written += s; }};

  Serve() {
    flags.addInt("port", &port, 58770, "环回监听端口");
    flags.addString("upstream", &upstream, "https://addins.example/wps", "上游地址（只读 GET）");
    flags.addString("cache", &cache, "/home/user/.cache/MorvaneWPS", "缓存目录");
    flags.addString("log", &log, "", "日志路径（空 = 只输出 stderr）");
  }
};

std::vector<std::string> lines(std::string_view s) {
  std::vector<std::string> out;
  while (!s.empty()) {
    const size_t end = s.find('\n');
    out.emplace_back(s.substr(0, end));
    s.remove_prefix(end == std::string_view::npos ? s.size() : end + 1);
  }
  return out;
}

// Optional sign, then "0" or digits without a leading zero: the one notation
// whose meaning every integer reader agrees on.
bool plainDecimal(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty() || (s[0] == '0' && s.size() > 1)) return false;
  return s.find_first_not_of("0123456789") == std::string_view::npos;
}

void checkParse(const std::vector<std::string>& args) {
  Serve s;
  const qpd::Error err = s.flags.parse(args);
  if (!err) {
    FUZZ_REQUIRE(s.written.empty());
    Serve again;
    const std::vector<std::string> plain = {"-port=" + std::to_string(s.port),
                                            "-upstream",
                                            s.upstream,
                                            "--cache=" + s.cache,
                                            "--log",
                                            s.log};
    FUZZ_REQUIRE(!again.flags.parse(plain));
    FUZZ_REQUIRE(again.port == s.port && again.upstream == s.upstream && again.cache == s.cache &&
                 again.log == s.log);
  } else if (err.message() == "flag: help requested") {
    FUZZ_REQUIRE(s.written == s.flags.usage());
  } else {
    FUZZ_REQUIRE(s.written == err.message() + "\n" + s.flags.usage());
  }
}

void checkDecimal(const std::string& value) {
  if (!plainDecimal(value)) return;
  Serve s;
  const qpd::Error err = s.flags.parse({"-port", value});
  // from_chars takes no "+" sign.
  const std::string_view digits = value[0] == '+' ? std::string_view(value).substr(1) : value;
  int64_t expected = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), expected);
  FUZZ_REQUIRE(!err == (r.ec == std::errc()));
  if (!err) FUZZ_REQUIRE(s.port == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args = lines({reinterpret_cast<const char*>(data), size});
  checkParse(args);
  if (!args.empty()) checkDecimal(args[0]);
  return 0;
}
