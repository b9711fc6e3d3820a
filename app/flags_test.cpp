/*
 * Tests FlagSet against an option set shaped like serve's. The tests cover the exact usage text,
 * which argument forms are accepted and where parsing stops, and the integer notations and their
 * limits. They also check the message and usage written for each rejected input, for help, and
 * when parsing stops midway.
 */
#include "app/flags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qpd {
namespace {

// A flag set shaped like serve's, writing its diagnostics into a string.
struct Serve {
  std::string err;
  std::string cache, log, upstream;
  int64_t port = 0;
  // Declared after the targets and err, so the lambda and the registered pointers refer to members
  // that already exist when flags is built.
  FlagSet flags{"serve", [this](std::string_view s) { err += s; }};

  Serve() {
    flags.addInt("port", &port, 58770, "环回监听端口");
    flags.addString("upstream", &upstream, "https://addin.example/wps", "上游地址（只读 GET）");
    // The defaults are fixed strings, unlike serve's, which are built from the environment.
    flags.addString("cache", &cache, "C:\\Users\\u\\AppData\\Local\\MorvaneWPS\\cache", "缓存目录");
    flags.addString("log", &log, "C:\\Users\\u\\AppData\\Local\\MorvaneWPS\\shim.log",
                    "日志路径（空 = 只输出 stderr）");
  }
};

// Backslashes are doubled twice over, once by the C++ literal and once by text::quote, so a
// default of C:\Users shows as "C:\\Users".
const char* const kServeUsage =
    "Usage of serve:\n"
    "  -cache string\n"
    "    \t缓存目录 (default \"C:\\\\Users\\\\u\\\\AppData\\\\Local\\\\MorvaneWPS\\\\cache\")\n"
    "  -log string\n"
    "    \t日志路径（空 = 只输出 stderr） (default "
    "\"C:\\\\Users\\\\u\\\\AppData\\\\Local\\\\MorvaneWPS\\\\shim.log\")\n"
    "  -port int\n"
    "    \t环回监听端口 (default 58770)\n"
    "  -upstream string\n"
    "    \t上游地址（只读 GET） (default \"https://addin.example/wps\")\n";

// std::map orders the options cache, log, port, upstream, whatever order they were added in.
TEST(FlagSet, UsageListsOptionsInByteOrderWithDefaults) {
  Serve s;
  EXPECT_EQ(s.flags.usage(), kServeUsage);
}

// Zero and empty defaults drop the "(default ...)" part, and a quote in an option name is printed
// raw while one in the default is escaped.
TEST(FlagSet, UsageLeavesOutEmptyAndZeroDefaults) {
  std::string text;
  int64_t number = 0;
  FlagSet flags("install-addon");
  flags.addString("publish", &text, "", "publish.xml 路径");
  flags.addInt("n", &number, 0, "数");
  // The same target is registered twice; only the names and defaults matter for the usage text.
  flags.addString("a\"b", &text, "say \"hi\"", "q");
  EXPECT_EQ(flags.usage(),
            "Usage of install-addon:\n"
            "  -a\"b string\n"
            "    \tq (default \"say \\\"hi\\\"\")\n"
            "  -n int\n"
            "    \t数\n"
            "  -publish string\n"
            "    \tpublish.xml 路径\n");
}

TEST(FlagSet, NegativeIntegerDefaultIsShownInDecimal) {
  int64_t number = 0;
  FlagSet flags("x");
  flags.addInt("n", &number, -5, "u");
  EXPECT_EQ(flags.usage(), "Usage of x:\n  -n int\n    \tu (default -5)\n");
}

// Values set before parse are overwritten with the defaults even when there are no arguments.
TEST(FlagSet, NoArgumentsGiveTheDefaults) {
  Serve s;
  s.port = 1;
  s.log = "changed";
  // An Error without a message tests false, so EXPECT_FALSE here means parse succeeded.
  EXPECT_FALSE(s.flags.parse({}));
  EXPECT_EQ(s.port, 58770);
  EXPECT_EQ(s.log, "C:\\Users\\u\\AppData\\Local\\MorvaneWPS\\shim.log");
  EXPECT_EQ(s.err, "");
}

// One argument list with the port and log values it must leave behind.
struct Accepted {
  std::vector<std::string> args;
  int64_t port;
  std::string log;
};

// Every case must succeed silently; the later ones show that "rest", "-", "", "SERVE" and a
// consumed "--" end parsing, so the options after them have no effect.
TEST(FlagSet, AcceptedForms) {
  const std::string defLog = "C:\\Users\\u\\AppData\\Local\\MorvaneWPS\\shim.log";
  const std::vector<Accepted> cases = {
      {{"-port", "8080"}, 8080, defLog},
      {{"--port", "8080"}, 8080, defLog},
      {{"-port=8080"}, 8080, defLog},
      {{"--port=8080"}, 8080, defLog},
      {{"-log="}, 58770, ""},
      {{"-log", ""}, 58770, ""},
      {{"-log=a=b"}, 58770, "a=b"},
      {{"-log", "-port"}, 58770, "-port"},  // a value is the next argument, whatever it looks like
      {{"-log", "--"}, 58770, "--"},
      {{"-port", "1", "-port", "2"}, 2, defLog},  // the last value wins
      {{"-port", "7", "rest", "-port", "9"}, 7, defLog},
      {{"-port", "7", "-", "-port", "9"}, 7, defLog},
      {{"-port", "7", "--", "-port", "9"}, 7, defLog},
      {{"-port", "7", "", "-port", "9"}, 7, defLog},
      {{"SERVE", "-port", "9"}, 58770, defLog},
      {{"-port", "7", "--", "-bogus"}, 7, defLog},
  };
  for (const Accepted& c : cases) {
    // A fresh Serve per case starts each case with an empty err, which parse never clears.
    Serve s;
    const Error e = s.flags.parse(c.args);
    EXPECT_FALSE(e) << testing::PrintToString(c.args) << ": " << e.message();
    EXPECT_EQ(s.port, c.port) << testing::PrintToString(c.args);
    EXPECT_EQ(s.log, c.log) << testing::PrintToString(c.args);
    EXPECT_EQ(s.err, "") << testing::PrintToString(c.args);
  }
}

struct IntCase {
  std::string value;
  int64_t want;
};

// Every notation goes through -port, whose target takes any int64, so the only limits tested are
// those of int64 itself.
TEST(FlagSet, IntegerNotations) {
  const std::vector<IntCase> cases = {
      {"0", 0},
      {"80", 80},
      {"+80", 80},
      {"-1", -1},
      {"010", 8},
      {"0o17", 15},
      {"0O17", 15},
      {"0x1F", 31},
      {"0XfF", 255},
      {"0b101", 5},
      {"0B11", 3},
      {"-0x10", -16},
      {"1_000", 1000},
      {"0x_1F", 31},
      {"0_7", 7},
      {"0b1_0", 2},
      {"00", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"0x7fffffffffffffff", INT64_MAX},
      {"-0x8000000000000000", INT64_MIN},
  };
  for (const IntCase& c : cases) {
    Serve s;
    const Error e = s.flags.parse({"-port", c.value});
    EXPECT_FALSE(e) << c.value << ": " << e.message();
    EXPECT_EQ(s.port, c.want) << c.value;
  }
}

// An argument list with the exact error message parse must return.
struct Rejected {
  std::vector<std::string> args;
  std::string message;
};

// Each rejected input must write its message line followed by the full usage; "-port=" is a parse
// error of an empty value, not a missing argument.
TEST(FlagSet, ErrorsWriteMessageThenUsage) {
  const std::vector<Rejected> cases = {
      {{"-version"}, "flag provided but not defined: -version"},
      {{"--Port=1"}, "flag provided but not defined: -Port"},
      {{"-bogus=x", "-port", "1"}, "flag provided but not defined: -bogus"},
      {{"-héllo"}, "flag provided but not defined: -héllo"},
      {{"---port", "1"}, "bad flag syntax: ---port"},
      {{"-=1"}, "bad flag syntax: -=1"},
      {{"--=1"}, "bad flag syntax: --=1"},
      {{"-port"}, "flag needs an argument: -port"},
      {{"--log"}, "flag needs an argument: -log"},
      {{"-port", "80a"}, "invalid value \"80a\" for flag -port: parse error"},
      {{"-port="}, "invalid value \"\" for flag -port: parse error"},
      {{"-port", "08"}, "invalid value \"08\" for flag -port: parse error"},
      {{"-port", "0x"}, "invalid value \"0x\" for flag -port: parse error"},
      {{"-port", "0b2"}, "invalid value \"0b2\" for flag -port: parse error"},
      {{"-port", "0o8"}, "invalid value \"0o8\" for flag -port: parse error"},
      {{"-port", " 1"}, "invalid value \" 1\" for flag -port: parse error"},
      {{"-port", "1.5"}, "invalid value \"1.5\" for flag -port: parse error"},
      {{"-port", "+"}, "invalid value \"+\" for flag -port: parse error"},
      {{"-port", "--1"}, "invalid value \"--1\" for flag -port: parse error"},
      {{"-port", "_1"}, "invalid value \"_1\" for flag -port: parse error"},
      {{"-port", "1_"}, "invalid value \"1_\" for flag -port: parse error"},
      {{"-port", "1__0"}, "invalid value \"1__0\" for flag -port: parse error"},
      {{"-port", "0x_"}, "invalid value \"0x_\" for flag -port: parse error"},
      {{"-port", "0_x1"}, "invalid value \"0_x1\" for flag -port: parse error"},
      {{"-port", "\t\"x\\"}, "invalid value \"\\t\\\"x\\\\\" for flag -port: parse error"},
      {{"-port", "9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -port: value out of range"},
      {{"-port", "-9223372036854775809"},
       "invalid value \"-9223372036854775809\" for flag -port: value out of range"},
      {{"-port", "0x10000000000000000"},
       "invalid value \"0x10000000000000000\" for flag -port: value out of range"},
      {{"-port", "99999999999999999999999"},
       "invalid value \"99999999999999999999999\" for flag -port: value out of range"},
  };
  for (const Rejected& c : cases) {
    Serve s;
    const Error e = s.flags.parse(c.args);
    ASSERT_TRUE(e) << testing::PrintToString(c.args);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(s.err, c.message + "\n" + kServeUsage);
  }
}

// Parsing stops at the bad port, so log keeps "a" and cache keeps its default, since "c" is never
// reached.
TEST(FlagSet, ParsingStopsAtTheFirstErrorKeepingEarlierValues) {
  Serve s;
  EXPECT_TRUE(s.flags.parse({"-log", "a", "-port", "x", "-cache", "c"}));
  EXPECT_EQ(s.log, "a");
  EXPECT_EQ(s.cache, "C:\\Users\\u\\AppData\\Local\\MorvaneWPS\\cache");
}

// Help writes the usage alone, without a message line, even after a valid option or with a value
// attached.
TEST(FlagSet, HelpWritesOnlyTheUsage) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--h"}, {"-help"}, {"--help"}, {"-h=1"}, {"--help=x"}, {"-port", "1", "-h"}}) {
    Serve s;
    const Error e = s.flags.parse(args);
    ASSERT_TRUE(e) << testing::PrintToString(args);
    EXPECT_EQ(e.message(), "flag: help requested");
    EXPECT_EQ(s.err, kServeUsage);
  }
}

// Only "h" and "help" in lower case ask for help.
TEST(FlagSet, HelpIsNotRecognisedInOtherSpellings) {
  Serve s;
  const Error e = s.flags.parse({"-HELP"});
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "flag provided but not defined: -HELP");
}

}  // namespace
}  // namespace qpd
