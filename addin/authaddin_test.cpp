/*
 * Checks cleanAuthaddin on real files: which members of "et" it drops, how "namelist" is rebuilt,
 * and the exact pretty-printed output. It also checks the time-stamped backup beside the file and
 * the many inputs it must leave alone. The fixture writes the file, runs the clean-up and compares
 * bytes. expectRewritten also demands a backup holding the old bytes, while expectUntouched
 * demands that the directory hold only the file.
 */
#include "addin/authaddin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "addin/json_raw.h"
#include "cache/atomic_file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "tests/support/temp_dir.h"

namespace qpd {
namespace {

// The names dropped in most cases; matching is exact and case-sensitive.
const std::set<std::string> kDrop = {"morvanewps", "morvane", "morvane2"};

class AuthaddinTest : public ::testing::Test {
 protected:
  void put(std::string_view bytes) { ASSERT_FALSE(writeFileAtomic(file, bytes, 0644)); }

  std::string content() const {
    auto bytes = fs::readFile(file);
    EXPECT_TRUE(bytes.ok()) << bytes.err.message();
    return bytes.value;
  }

  // Sorted, so "authaddin.json" comes before its backup, whose name it prefixes.
  std::vector<std::string> names() const {
    auto entries = fs::listDir(dir.path());
    EXPECT_TRUE(entries.ok()) << entries.err.message();
    std::vector<std::string> out;
    for (const auto& e : entries.value) out.push_back(e.name);
    std::sort(out.begin(), out.end());
    return out;
  }

  // Cleans the file and expects success with the given result, and the bytes
  // as they were in a backup beside it.
  void expectRewritten(std::string_view before, const std::set<std::string>& drop,
                       std::string_view after) {
    put(before);
    ASSERT_FALSE(cleanAuthaddin(file, drop));
    EXPECT_EQ(content(), after);
    expectBackupOf(before);
  }

  // A backup name is the file name, ".bak-", eight date digits, a dash and six time digits. That
  // makes 14+5+8+1+6 = 34 characters, with the date at indices 19 to 26, the dash at 27 and the
  // time at 28 to 33.
  void expectBackupOf(std::string_view before) const {
    std::vector<std::string> list = names();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], "authaddin.json");
    const std::string& backup = list[1];
    ASSERT_EQ(backup.size(), std::string("authaddin.json.bak-YYYYMMDD-hhmmss").size()) << backup;
    EXPECT_EQ(backup.rfind("authaddin.json.bak-", 0), 0u) << backup;
    for (std::size_t i = 19; i < backup.size(); ++i) {
      if (i == 27) {
        EXPECT_EQ(backup[i], '-') << backup;
      } else {
        EXPECT_TRUE(backup[i] >= '0' && backup[i] <= '9') << backup;
      }
    }
    auto bytes = fs::readFile(path::join(dir.path(), backup));
    ASSERT_TRUE(bytes.ok()) << bytes.err.message();
    EXPECT_EQ(bytes.value, before);
  }

  // Cleans the file and expects success with the file untouched and no backup.
  void expectUntouched(std::string_view before, const std::set<std::string>& drop) {
    put(before);
    ASSERT_FALSE(cleanAuthaddin(file, drop)) << before.substr(0, 200);
    // Comparing with == inside EXPECT_TRUE avoids printing multi-megabyte inputs in full; messages
    // show only the first 200 bytes.
    EXPECT_TRUE(content() == before) << before.substr(0, 200);
    EXPECT_EQ(names(), std::vector<std::string>{"authaddin.json"}) << before.substr(0, 200);
  }

  // dir is declared before file because file's initialiser reads dir.path().
  TempDir dir;
  std::string file = path::join(dir.path(), "authaddin.json");
};

// The rebuilt "namelist" of a rewritten file, split at ";".
std::vector<std::string> namelist(std::string_view text) {
  auto top = json::members(text);
  EXPECT_TRUE(top.has_value());
  for (const auto& member : *top) {
    if (member.key != "et") continue;
    auto et = json::members(member.value);
    EXPECT_TRUE(et.has_value());
    for (const auto& inner : *et) {
      if (inner.key != "namelist") continue;
      std::vector<std::string> pieces;
      std::string list = json::stringValue(inner.value).value_or("<not a string>");
      for (std::size_t start = 0;;) {
        std::size_t end = list.find(';', start);
        pieces.push_back(list.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
      }
      return pieces;
    }
  }
  ADD_FAILURE() << "no namelist in " << text;
  return {};
}

// The old list "a;;b;a;x;c" loses the empty piece, the repeated "a" and "x", whose entry is named
// "morvane"; that leaves a;b;c, and the unlisted "d" is appended. Members are written sorted by
// key with four-space indents.
TEST_F(AuthaddinTest, RebuildsNamelistOfTheWorkedExample) {
  expectRewritten(
      R"({"et":{"namelist":"a;;b;a;x;c","a":{"name":"a"},"b":{"name":"b"},"c":{"name":"c"},)"
      R"("d":{"name":"d"},"x":{"name":"morvane"}}})",
      kDrop,
      R"({
    "et": {
        "a": {
            "name": "a"
        },
        "b": {
            "name": "b"
        },
        "c": {
            "name": "c"
        },
        "d": {
            "name": "d"
        },
        "namelist": "a;b;c;d"
    }
})");
}

TEST_F(AuthaddinTest, NamelistKeepsListedKeysInOrderThenAppendsTheRest) {
  struct Case {
    std::string et;  // members of "et" besides the dropped entry x
    std::vector<std::string> listed;
    std::set<std::string> appended;
  };
  // A non-string namelist counts as empty, so every key is appended. Pieces are not trimmed, so "
  // a" and "b " are dropped and a and b are appended. Unknown pieces such as "gone" vanish,
  // "namelist" may list itself, escapes are decoded before matching, and "A" does not match "a".
  const std::vector<Case> cases = {
      {R"("namelist":"a;;b;a;x;c","a":{},"b":{},"c":{},"d":{})", {"a", "b", "c"}, {"d"}},
      {R"("a":{},"b":{},"c":{})", {}, {"a", "b", "c"}},  // no namelist
      {R"("namelist":5,"a":{},"b":{})", {}, {"a", "b"}},
      {R"("namelist":null,"a":{},"b":{})", {}, {"a", "b"}},
      {R"("namelist":["a"],"a":{},"b":{})", {}, {"a", "b"}},
      {R"("namelist":" a;b ;c","a":{},"b":{},"c":{})", {"c"}, {"a", "b"}},
      {R"("namelist":"gone;b;x;a","a":{},"b":{})", {"b", "a"}, {}},
      {R"("namelist":";;a;;","a":{})", {"a"}, {}},
      {R"("namelist":"namelist;a","a":{})", {"namelist", "a"}, {}},
      {R"("namelist":"\u0061;b","a":{},"b":{})", {"a", "b"}, {}},
      {R"("namelist":"A","a":{})", {}, {"a"}},
      {R"("namelist":"","s":"text","n":1,"t":true,"l":[],"z":null)", {}, {"s", "n", "t", "l", "z"}},
  };
  for (const Case& c : cases) {
    // Each case holds the entry x named "morvane", so the file is always rewritten and namelist
    // rebuilt.
    put(R"({"et":{"x":{"name":"morvane"},)" + c.et + "}}");
    ASSERT_FALSE(cleanAuthaddin(file, kDrop));
    std::vector<std::string> got = namelist(content());
    ASSERT_GE(got.size(), c.listed.size()) << c.et;
    // Only the listed prefix is checked for order; the appended keys are compared as a set.
    std::vector<std::string> listed(got.begin(), got.begin() + c.listed.size());
    std::set<std::string> appended(got.begin() + c.listed.size(), got.end());
    EXPECT_EQ(listed, c.listed) << c.et;
    EXPECT_EQ(appended, c.appended) << c.et;
    EXPECT_EQ(got.size(), c.listed.size() + c.appended.size()) << c.et;
  }
}

// The namelist member is still written, as an empty string, when no entry remains.
TEST_F(AuthaddinTest, RemovingAllEntriesLeavesAnEmptyNamelist) {
  expectRewritten(R"({"et":{"namelist":"a;b","a":{"name":"morvane"},"b":{"name":"morvane2"}}})",
                  kDrop, R"({
    "et": {
        "namelist": ""
    }
})");
}

// Entries match by their name member, not by key. "cached" goes although its key differs, while
// the key "morvane" and the name "Morvane" stay.
TEST_F(AuthaddinTest, MatchesEntriesByNameNotByKey) {
  expectRewritten(R"({"et":{"namelist":"morvane;other;cached","morvane":{"name":"someone"},)"
                  R"("other":{"name":"Morvane"},"cached":{"name":"morvane","url":"http://x/"}}})",
                  kDrop,
                  R"({
    "et": {
        "morvane": {
            "name": "someone"
        },
        "namelist": "morvane;other",
        "other": {
            "name": "Morvane"
        }
    }
})");
}

TEST_F(AuthaddinTest, NamesAreCaseSensitive) {
  expectUntouched(R"({"et":{"namelist":"a;b","a":{"name":"MORVANE"},"b":{"name":"Morvane2"}}})",
                  kDrop);
}

// A null value and entries with no, numeric, null or empty name all count as named "", so kDrop
// removes nothing and only dropping "" takes them. The string member s is no entry and stays.
TEST_F(AuthaddinTest, EntriesWithoutATextNameGoOnlyWithTheEmptyName) {
  const std::string before =
      R"({"et":{"namelist":"n;o;p;q;e;s;k","n":null,"o":{"url":"u"},"p":{"name":5},)"
      R"("q":{"name":null},"e":{"name":""},"k":{"name":"keep"},"s":"text"}})";
  expectUntouched(before, kDrop);
  expectRewritten(before, {"morvane", ""}, R"({
    "et": {
        "k": {
            "name": "keep"
        },
        "namelist": "s;k",
        "s": "text"
    }
})");
}

// Non-object values are never entries, even a string equal to a dropped name or an array holding
// such an object, yet namelist still lists their keys.
TEST_F(AuthaddinTest, NonObjectMembersStayAndAreListed) {
  expectRewritten(R"({"et":{"namelist":"x;str;arr","x":{"name":"morvane"},"str":"morvane",)"
                  R"("arr":[{"name":"morvane"}]}})",
                  kDrop,
                  R"({
    "et": {
        "arr": [
            {
                "name": "morvane"
            }
        ],
        "namelist": "str;arr",
        "str": "morvane"
    }
})");
}

TEST_F(AuthaddinTest, DecodesKeysAndWritesTopLevelAndEtKeysDecodedAndSorted) {
  // "\u0065t" is "et"; the later of two equal keys wins and is written once;
  // a key inside an entry keeps its spelling, and "n\u0061me" is "name".
  expectRewritten(
      R"({"z":1,"\u0065t":{"namelist":"\u0062;\u0041\t\u001F\/;x","b":{"name":"morvane"},)"
      R"("x":{"n\u0061me":"morvane"},"\u00e9":[],"\u0041\t\u001F\/":0,)"
      R"("b":{"n\u0061me":"b","z":2}},)"
      R"("\u00e9":{},"A":2,"a\"\\<>&\u2028":3,"Z":[true,false,null]})",
      kDrop,
      "{\n"
      "    \"A\": 2,\n"
      "    \"Z\": [\n        true,\n        false,\n        null\n    ],\n"
      "    \"a\\\"\\\\\\u003c\\u003e\\u0026\\u2028\": 3,\n"
      "    \"et\": {\n"
      "        \"A\\t\\u001f/\": 0,\n"
      "        \"b\": {\n            \"n\\u0061me\": \"b\",\n            \"z\": 2\n        },\n"
      "        \"namelist\": \"b;A\\t\\u001f/;\xC3\xA9\",\n"
      "        \"\xC3\xA9\": []\n"
      "    },\n"
      "    \"z\": 1,\n"
      "    \"\xC3\xA9\": {}\n"
      "}");
}

// Values keep their raw spelling, number forms like 1.0, 1e400 and -0 and existing escapes
// included. Only raw <, >, & and U+2028 are escaped on output, and empty containers lose their
// inner spaces.
TEST_F(AuthaddinTest, CopiedValuesKeepTheirSpelling) {
  expectRewritten(
      "{\"et\":{\"x\":{\"name\":\"morvane\"}},\"page\":\"<a href=\\\"\\/p?a=1&b=2\\\">\\u003c</a>"
      "\xE2\x80\xA8\",\"nums\":[1.0,1e5,-0,1E+2,12345678901234567890123,1e400],"
      "\"\xE4\xB8\xAD\":{\"k<\":\"\\u4e2d\xE4\xB8\xAD\",\"e\":{ },\"l\":[ ]}}",
      kDrop,
      "{\n"
      "    \"et\": {\n"
      "        \"namelist\": \"\"\n"
      "    },\n"
      "    \"nums\": [\n        1.0,\n        1e5,\n        -0,\n        1E+2,\n"
      "        12345678901234567890123,\n        1e400\n    ],\n"
      "    \"page\": \"\\u003ca href=\\\"\\/p?a=1\\u0026b=2\\\"\\u003e\\u003c\\u003c/a\\u003e"
      "\\u2028\",\n"
      "    \"\xE4\xB8\xAD\": {\n"
      "        \"k\\u003c\": \"\\u4e2d\xE4\xB8\xAD\",\n"
      "        \"e\": {},\n"
      "        \"l\": []\n"
      "    }\n"
      "}");
}

// 20000 entries with every odd one dropped. The list must keep the even keys in their old listed
// order, which differs from sorted key order, where k10 precedes k2.
TEST_F(AuthaddinTest, HandlesAManyEntryFile) {
  std::string before = R"({"et":{"namelist":")";
  for (int i = 0; i < 20000; ++i) before += (i ? ";k" : "k") + std::to_string(i);
  before += "\"";
  for (int i = 0; i < 20000; ++i)
    before += ",\"k" + std::to_string(i) + "\":{\"name\":\"" + (i % 2 ? "morvane" : "n") + "\"}";
  before += "}}";
  put(before);
  ASSERT_FALSE(cleanAuthaddin(file, kDrop));
  std::vector<std::string> got = namelist(content());
  ASSERT_EQ(got.size(), 10000u);
  for (int i = 0; i < 10000; ++i) EXPECT_EQ(got[i], "k" + std::to_string(2 * i));
  expectBackupOf(before);
}

// Each input is invalid JSON, lacks an object "et", has nothing to drop, or is too deep or too
// large to parse. In every case the file must stay byte for byte and get no backup.
TEST_F(AuthaddinTest, LeavesFilesOfAnotherShapeUntouched) {
  const std::string entry = R"({"name":"morvane"})";
  std::string deepEntry = R"({"et":{"x":{"name":"morvane","deep":)";
  // The top object, "et" and the entry wrap maxDepth brackets, so the nesting goes three levels
  // past the limit.
  deepEntry += std::string(json::maxDepth, '[') + std::string(json::maxDepth, ']') + "}}}";
  const std::vector<std::string> cases = {
      "",
      "   ",
      "\xEF\xBB\xBF{\"et\":{\"x\":" + entry + "}}",        // byte-order mark
      "{\"et\":{\"x\":" + entry + "}} {}",                 // trailing content
      "{\"et\":{\"x\":" + entry + "}",                     // truncated
      "{\"et\":{\"x\":{\"name\":\"morv",                   // truncated in a string
      "{\"et\":{\"x\":" + entry + ",}}",                   // trailing comma
      "{\"et\":{\"x\":{\"name\":'morvane'}}}",             // not JSON
      "{\"et\":{\"x\":{\"name\":\"morvane\",\"v\":01}}}",  // bad number
      "{\"et\":{\"x\":{\"name\":\"morvane\xFF\"}}}",       // invalid UTF-8
      "[{\"et\":{\"x\":" + entry + "}}]",                  // top level not an object
      "\"text\"",
      "42",
      "true",
      "null",
      "{}",
      "{\"ET\":{\"x\":" + entry + "}}",  // no "et"
      "{\"et\":null}",
      "{\"et\":[" + entry + "]}",
      "{\"et\":\"morvane\"}",
      "{\"et\":7}",
      "{\"et\":{\"x\":" + entry + "},\"et\":{\"y\":{\"name\":\"keep\"}}}",  // later "et" wins
      "{\"et\":{\"namelist\":\"a;ghost\",\"b\":{\"name\":\"b\"}}}",         // nothing to remove
      "{\"et\":{\"namelist\":{\"name\":\"morvane\"},\"a\":{}}}",            // namelist is no entry
      "{\"et\":{\"x\":" + entry + ",\"x\":{\"name\":\"keep\"}}}",           // later entry wins
      deepEntry,                                                            // nested too deeply
      std::string(1000000, '[') + std::string(1000000, ']'),
      "{\"et\":{\"x\":{\"name\":\"morvane\",\"v\":\"" + std::string(10000000, 'v'),  // huge, cut
  };
  for (const std::string& c : cases) expectUntouched(c, kDrop);
}

TEST_F(AuthaddinTest, AcceptsTheDeepestNestingItReads) {
  std::string before = R"({"et":{"x":{"name":"morvane","deep":)";
  // Three objects plus maxDepth - 3 arrays reach exactly the nesting limit, which must still parse
  // and be cleaned.
  before += std::string(json::maxDepth - 3, '[') + std::string(json::maxDepth - 3, ']') + "}}}";
  put(before);
  ASSERT_FALSE(cleanAuthaddin(file, kDrop));
  EXPECT_EQ(content(), "{\n    \"et\": {\n        \"namelist\": \"\"\n    }\n}");
}

TEST_F(AuthaddinTest, MissingFileOrDirectoryIsSuccess) {
  EXPECT_FALSE(cleanAuthaddin(file, kDrop));
  // A missing parent directory counts as not found too, and nothing is created.
  EXPECT_FALSE(
      cleanAuthaddin(path::join(path::join(dir.path(), "no-dir"), "authaddin.json"), kDrop));
  EXPECT_TRUE(names().empty());
}

TEST_F(AuthaddinTest, OtherReadErrorsAreReturned) {
  // A directory at the path fails to read with an error other than not found, which is returned
  // with nothing written.
  ASSERT_FALSE(fs::makeDirs(file, 0755));
  Error err = cleanAuthaddin(file, kDrop);
  EXPECT_TRUE(err);
  EXPECT_FALSE(err.is(ErrorKind::notFound));
  EXPECT_EQ(names(), std::vector<std::string>{"authaddin.json"});
}

}  // namespace
}  // namespace qpd
