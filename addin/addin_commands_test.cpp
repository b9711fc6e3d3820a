/*
 * Drives both commands end to end against real files in a temporary directory and captures both
 * output streams. The cases check the exact publish.xml each run leaves behind, the default flag
 * values and the usage text the parser prints. They also check that refused arguments create no
 * file. Finally, they check that the authaddin.json clean-up runs only after a successful merge
 * and only warns when it fails.
 */
#include "addin/addin_commands.h"

#include <gtest/gtest.h>

#include "cache/atomic_file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "tests/support/temp_dir.h"

namespace qpd {
namespace {

// Every rewritten publish.xml starts with this declaration, even though the seeded file has none.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Flags are listed sorted by name, each with its usage and quoted default; -publish and -authaddin
// have empty defaults and so show no default clause.
const char* const kInstallUsage =
    "Usage of install-addon:\n"
    "  -authaddin string\n"
    "    \tauthaddin.json 路径（可选：清掉旧名缓存）\n"
    "  -enable string\n"
    "    \tenable 属性 (default \"true\")\n"
    "  -legacy string\n"
    "    \t要清掉的旧名（逗号分隔） (default \"morvane,morvane2\")\n"
    "  -name string\n"
    "    \t加载项名 (default \"morvanewps\")\n"
    "  -publish string\n"
    "    \tpublish.xml 路径\n"
    "  -url string\n"
    "    \t加载项 URL (default \"http://localhost:58770/\")\n"
    "  -version string\n"
    "    \t加载项版本 (default \"0.0.0\")\n";

// Lacks -url, -version and -enable because remove-addon registers only the flags both commands
// share.
const char* const kRemoveUsage =
    "Usage of remove-addon:\n"
    "  -authaddin string\n"
    "    \tauthaddin.json 路径（可选：清掉旧名缓存）\n"
    "  -legacy string\n"
    "    \t旧名（逗号分隔） (default \"morvane,morvane2\")\n"
    "  -name string\n"
    "    \t加载项名 (default \"morvanewps\")\n"
    "  -publish string\n"
    "    \tpublish.xml 路径\n";

// One run of a command in a fresh directory holding publish.xml with an
// entry of every name the cases play with, its output captured. The log
// interleaves both streams, tagged, to show their order.
struct CommandRun {
  // dir must be declared before publish, because members are initialised in declaration order and
  // publish is built from dir.path().
  TempDir dir;
  std::string publish = path::join(dir.path(), "publish.xml");
  std::string out, err, log;
  Error result;

  // Each writer appends to its own stream and to log with an "out:" or "err:" prefix, so tests can
  // check the order of the two streams; the lambdas capture this, so the run must outlive the
  // output it returns.
  CommandOutput output() {
    return {[this](std::string_view s) { out += s, log += "out:" + std::string(s); },
            [this](std::string_view s) { err += s, log += "err:" + std::string(s); }};
  }
  void put(const std::string& file, std::string_view bytes) {
    ASSERT_FALSE(writeFileAtomic(file, bytes, 0644));
  }
  // Seeds the default name, both default legacy names, an unrelated "a" and a nameless entry; with
  // default flags only "a" and the nameless entry survive, ahead of the rewritten own entry.
  void seed() {
    put(publish,
        "<jsplugins><jspluginonline name=\"morvanewps\"/><jspluginonline name=\"morvane\"/>"
        "<jspluginonline name=\"morvane2\"/><jspluginonline name=\"a\"/>"
        "<jspluginonline/></jsplugins>");
  }
  // result is overwritten on each call, while out, err and log keep accumulating across calls.
  void install(std::vector<std::string> args) { result = cmdInstallAddon(args, output()); }
  void remove(std::vector<std::string> args) { result = cmdRemoveAddon(args, output()); }
  std::string read(const std::string& file) {
    Result<std::string> r = fs::readFile(file);
    EXPECT_TRUE(r.ok()) << r.err.message();
    return r.value;
  }
};

// The layout of one entry in the written publish.xml: four-space indent, explicit closing tag,
// trailing newline.
std::string entry(const std::string& attrs) {
  return "    <jspluginonline" + attrs + "></jspluginonline>\n";
}

// Attributes come out in the order name, type, enable, url, version, with type always "et" since
// no flag sets it.
const std::string kDefaultEntry = entry(
    " name=\"morvanewps\" type=\"et\" enable=\"true\" url=\"http://localhost:58770/\" "
    "version=\"0.0.0\"");

TEST(CmdInstallAddon, OnlyPublishGivenUsesTheDefaults) {
  CommandRun r;
  r.seed();
  r.install({"-publish", r.publish});
  ASSERT_FALSE(r.result) << r.result.message();
  EXPECT_EQ(r.read(r.publish), kDecl + "<jsplugins>\n" + entry(" name=\"a\"") + entry("") +
                                   kDefaultEntry + "</jsplugins>\n");
  EXPECT_EQ(r.out, "已写入加载项：morvanewps -> http://localhost:58770/\n");
  EXPECT_EQ(r.err, "");
}

// Shows that both the --flag=value and the -flag value forms parse; with no seed, the file is
// created holding only the new entry.
TEST(CmdInstallAddon, OptionsAreWrittenVerbatim) {
  CommandRun r;
  r.install({"--publish=" + r.publish, "-name", "n", "-url=http://127.0.0.1:1/", "-version", "9",
             "-enable", "false"});
  ASSERT_FALSE(r.result) << r.result.message();
  EXPECT_EQ(r.read(r.publish),
            kDecl + "<jsplugins>\n" +
                entry(" name=\"n\" type=\"et\" enable=\"false\" url=\"http://127.0.0.1:1/\" "
                      "version=\"9\"") +
                "</jsplugins>\n");
  EXPECT_EQ(r.out, "已写入加载项：n -> http://127.0.0.1:1/\n");
}

struct LegacyCase {
  std::string legacy;
  std::string kept;  // the entries left before the add-in's own
};

TEST(CmdInstallAddon, LegacyListDecidesWhatElseIsDropped) {
  // Empty list: only the own entry goes. " a , ,morvane2,": pieces are trimmed and empty ones
  // skipped, so "a" and "morvane2" go. A tab and an ideographic space around "morvane" are trimmed
  // too. Upper case matches nothing, so all four stay.
  const std::vector<LegacyCase> cases = {
      {"",
       entry(" name=\"morvane\"") + entry(" name=\"morvane2\"") + entry(" name=\"a\"") + entry("")},
      {" a , ,morvane2,", entry(" name=\"morvane\"") + entry("")},
      {"\tmorvane\u3000", entry(" name=\"morvane2\"") + entry(" name=\"a\"") + entry("")},
      {"MORVANE,A",
       entry(" name=\"morvane\"") + entry(" name=\"morvane2\"") + entry(" name=\"a\"") + entry("")},
  };
  for (const LegacyCase& c : cases) {
    SCOPED_TRACE(c.legacy);
    CommandRun r;
    r.seed();
    r.install({"-publish", r.publish, "-legacy", c.legacy});
    ASSERT_FALSE(r.result) << r.result.message();
    EXPECT_EQ(r.read(r.publish),
              kDecl + "<jsplugins>\n" + c.kept + kDefaultEntry + "</jsplugins>\n");
  }
}

// With an empty -name, the nameless seed entry is the one replaced and the default-named entry
// stays, while -legacy= keeps every other name.
TEST(CmdInstallAddon, EmptyNameDropsEntriesWithoutName) {
  CommandRun r;
  r.seed();
  r.install({"-publish", r.publish, "-name=", "-legacy="});
  ASSERT_FALSE(r.result) << r.result.message();
  EXPECT_EQ(r.read(r.publish),
            kDecl + "<jsplugins>\n" + entry(" name=\"morvanewps\"") + entry(" name=\"morvane\"") +
                entry(" name=\"morvane2\"") + entry(" name=\"a\"") +
                entry(" name=\"\" type=\"et\" enable=\"true\" url=\"http://localhost:58770/\" "
                      "version=\"0.0.0\"") +
                "</jsplugins>\n");
  EXPECT_EQ(r.out, "已写入加载项： -> http://localhost:58770/\n");
}

struct Refused {
  std::vector<std::string> args;
  std::string message;
  std::string err;  // what the parser wrote first
};

TEST(CmdInstallAddon, RefusedArgumentsWriteNothing) {
  // Parsing stops at the stray word, so the -publish after it is never read and the run fails on
  // the missing path without parser output. Parse failures print the message and then the usage,
  // and help requests print the usage alone.
  const std::vector<Refused> cases = {
      {{}, "缺少 -publish", ""},
      {{"-publish="}, "缺少 -publish", ""},
      {{"-publish", ""}, "缺少 -publish", ""},
      {{"stray", "-publish", "PUBLISH"}, "缺少 -publish", ""},
      {{"-publish", "PUBLISH", "-enable"},
       "flag needs an argument: -enable",
       std::string("flag needs an argument: -enable\n") + kInstallUsage},
      {{"-publish", "PUBLISH", "-force", "x"},
       "flag provided but not defined: -force",
       std::string("flag provided but not defined: -force\n") + kInstallUsage},
      {{"-publish", "PUBLISH", "-h"}, "flag: help requested", kInstallUsage},
      {{"--help"}, "flag: help requested", kInstallUsage},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    CommandRun r;
    // PUBLISH is replaced by the run's own path, which is known only once the CommandRun exists.
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      if (a == "PUBLISH") a = r.publish;
    }
    r.install(args);
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.result.message(), c.message);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    // Nothing was seeded, so the file's absence shows that no refused run wrote it.
    EXPECT_FALSE(fs::stat(r.publish).ok());
  }
}

// The own name and both default legacy names are removed alike; "a" and the nameless entry stay in
// their order.
TEST(CmdRemoveAddon, RemovesTheEntriesOfAllNames) {
  CommandRun r;
  r.seed();
  r.remove({"-publish", r.publish});
  ASSERT_FALSE(r.result) << r.result.message();
  EXPECT_EQ(r.read(r.publish),
            kDecl + "<jsplugins>\n" + entry(" name=\"a\"") + entry("") + "</jsplugins>\n");
  EXPECT_EQ(r.out, "已移除加载项：morvanewps\n");
  EXPECT_EQ(r.err, "");
}

TEST(CmdRemoveAddon, HasNoInstallOnlyOptions) {
  for (const std::string opt : {"url", "version", "enable"}) {
    CommandRun r;
    r.remove({"-publish", r.publish, "-" + opt, "x"});
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.result.message(), "flag provided but not defined: -" + opt);
    EXPECT_EQ(r.err, r.result.message() + "\n" + kRemoveUsage);
  }
  CommandRun r;
  // "-help=1" still counts as a help request, and only the usage reaches the error writer, with no
  // message line before it.
  r.remove({"-help=1"});
  EXPECT_EQ(r.result.message(), "flag: help requested");
  EXPECT_EQ(r.err, kRemoveUsage);
}

TEST(CmdRemoveAddon, MissingPublishStillCleansAuthaddin) {
  CommandRun r;
  // A directory cannot be read as authaddin.json: the warning shows that the
  // clean-up ran although publish.xml does not exist.
  const std::string authaddin = path::join(r.dir.path(), "authaddin.json");
  ASSERT_FALSE(fs::makeDirs(authaddin, 0755));
  r.remove({"-publish", r.publish, "-authaddin", authaddin});
  // Removing from a publish.xml that does not exist succeeds without creating it.
  ASSERT_FALSE(r.result) << r.result.message();
  EXPECT_FALSE(fs::stat(r.publish).ok());
  // rfind at position 0 checks that the log begins with the warning, so the error stream was
  // written first.
  EXPECT_EQ(r.log.rfind("err:警告：清理 authaddin 失败（不影响卸载）：", 0), 0u) << r.log;
  EXPECT_EQ(r.out, "已移除加载项：morvanewps\n");
  // The tail of the log must be exactly the tagged success line, which puts it after the warning.
  EXPECT_EQ(r.log.substr(r.log.size() - r.out.size() - 4), "out:" + r.out);
}

TEST(CmdInstallAddon, UnreadableAuthaddinOnlyWarns) {
  CommandRun r;
  const std::string authaddin = path::join(r.dir.path(), "authaddin.json");
  ASSERT_FALSE(fs::makeDirs(authaddin, 0755));
  r.install({"-publish", r.publish, "-authaddin", authaddin});
  ASSERT_FALSE(r.result) << r.result.message();
  EXPECT_EQ(r.read(r.publish), kDecl + "<jsplugins>\n" + kDefaultEntry + "</jsplugins>\n");
  const std::string warning = "警告：清理 authaddin 失败（不影响安装）：";
  ASSERT_EQ(r.err.rfind(warning, 0), 0u) << r.err;
  // Longer than the warning plus its newline, so some read error text sits between them.
  EXPECT_GT(r.err.size(), warning.size() + 1);  // the read error follows
  EXPECT_EQ(r.err.back(), '\n');
  // The exact log proves one warning write followed by the success line, and nothing else.
  EXPECT_EQ(r.log, "err:" + r.err + "out:已写入加载项：morvanewps -> http://localhost:58770/\n");
}

TEST(CmdInstallAddon, AuthaddinIsCleanedAfterTheMerge) {
  CommandRun r;
  const std::string authaddin = path::join(r.dir.path(), "authaddin.json");
  // Only a former-name entry is present, so after removal no "name" key is left anywhere in the
  // file.
  r.put(authaddin, R"({"et":{"morvane":{"name":"morvane"},"namelist":"morvane"}})");
  r.install({"-publish", r.publish, "-authaddin", authaddin});
  ASSERT_FALSE(r.result) << r.result.message();
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.read(authaddin).find("\"name\""), std::string::npos) << r.read(authaddin);
}

TEST(CmdInstallAddon, FailedMergeLeavesAuthaddinAlone) {
  for (const bool remove : {false, true}) {
    CommandRun r;
    // A directory where publish.xml belongs makes the merge fail before the clean-up is reached.
    ASSERT_FALSE(fs::makeDirs(r.publish, 0755));  // publish.xml cannot be read
    const std::string authaddin = path::join(r.dir.path(), "authaddin.json");
    const std::string before = R"({"et":{"morvane":{"name":"morvane"},"namelist":"morvane"}})";
    r.put(authaddin, before);
    const std::vector<std::string> args = {"-publish", r.publish, "-authaddin", authaddin};
    remove ? r.remove(args) : r.install(args);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.read(authaddin), before);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    Result<std::vector<fs::DirEntry>> entries = fs::listDir(r.dir.path());
    ASSERT_TRUE(entries.ok());
    // The two entries are the publish.xml directory and authaddin.json; a backup file would make
    // three.
    EXPECT_EQ(entries.value.size(), 2u);  // no backup of either file
  }
}

}  // namespace
}  // namespace qpd
