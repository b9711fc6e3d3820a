#include "addin/publish_xml.h"

#include <gtest/gtest.h>

#include "cache/atomic_file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "tests/support/temp_dir.h"

namespace qpd {
namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const std::string kEntry =
    "    <jspluginonline name=\"morvanewps\" type=\"et\" enable=\"true\" "
    "url=\"http://localhost:58770/\" version=\"0.0.0\"></jspluginonline>\n";
const std::string kInstalledFresh = kDecl + "<jsplugins>\n" + kEntry + "</jsplugins>\n";
const std::string kEmptyDoc = kDecl + "<jsplugins></jsplugins>\n";

// A publish.xml in a fresh directory, merged with the commands' defaults.
struct Publish {
  TempDir dir;
  std::string file = path::join(dir.path(), "publish.xml");

  void put(std::string_view bytes) const { ASSERT_FALSE(writeFileAtomic(file, bytes, 0644)); }
  Error install() const {
    return mergePublish(file, "morvanewps", "http://localhost:58770/", "0.0.0", false, "true",
                        {"morvane", "morvane2"});
  }
  Error uninstall() const {
    return mergePublish(file, "morvanewps", "", "", true, "", {"morvane", "morvane2"});
  }
  std::string content() const {
    Result<std::string> r = fs::readFile(file);
    EXPECT_TRUE(r.ok()) << r.err.message();
    return r.value;
  }
  // The names in the directory besides publish.xml itself.
  std::vector<std::string> others() const {
    std::vector<std::string> names;
    Result<std::vector<fs::DirEntry>> entries = fs::listDir(dir.path());
    EXPECT_TRUE(entries.ok()) << entries.err.message();
    for (const fs::DirEntry& e : entries.value) {
      if (e.name != "publish.xml") names.push_back(e.name);
    }
    return names;
  }
  // The content of the one backup beside the file.
  std::string backup() const {
    const std::vector<std::string> names = others();
    EXPECT_EQ(names.size(), 1u);
    if (names.size() != 1) return "";
    EXPECT_EQ(names[0].rfind("publish.xml.bak-", 0), 0u) << names[0];
    EXPECT_EQ(names[0].size(), std::string("publish.xml.bak-20240101-000000").size()) << names[0];
    Result<std::string> r = fs::readFile(path::join(dir.path(), names[0]));
    EXPECT_TRUE(r.ok()) << r.err.message();
    return r.value;
  }
};

TEST(MergePublish, InstallIntoMissingFileCreatesDirectoriesAndFiveLines) {
  TempDir dir;
  const std::string file = path::join(dir.path(), "用户 a/b/publish.xml");
  ASSERT_FALSE(mergePublish(file, "morvanewps", "http://localhost:58770/", "0.0.0", false, "true",
                            {"morvane", "morvane2"}));
  Result<std::string> r = fs::readFile(file);
  ASSERT_TRUE(r.ok()) << r.err.message();
  EXPECT_EQ(r.value, kInstalledFresh);
  Result<std::vector<fs::DirEntry>> entries = fs::listDir(path::join(dir.path(), "用户 a/b"));
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries.value.size(), 1u);  // no backup
}

TEST(MergePublish, RemoveFromMissingFileWritesNothing) {
  Publish p;
  EXPECT_FALSE(p.uninstall());
  EXPECT_FALSE(fs::stat(p.file).ok());
  EXPECT_TRUE(p.others().empty());
  TempDir dir;
  EXPECT_FALSE(
      mergePublish(path::join(dir.path(), "missing/publish.xml"), "x", "", "", true, "", {}));
  EXPECT_FALSE(fs::stat(path::join(dir.path(), "missing")).ok());
}

TEST(MergePublish, WorkedExample) {
  Publish p;
  p.put(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<!-- WPS add-ins -->\n"
      "<jsplugins>\n"
      "  <jspluginonline name=\"other\" type=\"wps\"/>\n"
      "  <jspluginonline name=\"morvane\" type=\"et\" enable=\"true\" url=\"http://old/\" "
      "version=\"0.1\"/>\n"
      "</jsplugins>\n");
  ASSERT_FALSE(p.install());
  EXPECT_EQ(p.content(), kDecl +
                             "<jsplugins>\n"
                             "    <jspluginonline name=\"other\" type=\"wps\"></jspluginonline>\n" +
                             kEntry + "</jsplugins>\n");
  EXPECT_TRUE(p.others().empty());
}

TEST(MergePublish, RemovingTheOnlyEntryLeavesAnEmptyDocument) {
  Publish p;
  p.put(kInstalledFresh);
  ASSERT_FALSE(p.uninstall());
  EXPECT_EQ(p.content(), kEmptyDoc);
}

TEST(MergePublish, InstallingTwiceGivesTheSameBytesAsOnce) {
  Publish p;
  p.put("<jsplugins><jspluginonline name=\"a\"/><x/></jsplugins>");
  ASSERT_FALSE(p.install());
  const std::string once = p.content();
  ASSERT_FALSE(p.install());
  EXPECT_EQ(p.content(), once);
  EXPECT_EQ(once, kDecl +
                      "<jsplugins>\n"
                      "    <jspluginonline name=\"a\"></jspluginonline>\n"
                      "    <x></x>\n" +
                      kEntry + "</jsplugins>\n");
}

std::string nested(size_t depth, bool closed) {
  std::string s = "<jsplugins><x>";
  for (size_t i = 0; i < depth; ++i) s += "<a>";
  if (closed) {
    for (size_t i = 0; i < depth; ++i) s += "</a>";
    s += "</x></jsplugins>";
  }
  return s;
}

struct Unreadable {
  const char* what;
  std::string bytes;
};

TEST(MergePublish, UnreadableFileIsBackedUpAndReplaced) {
  const std::vector<Unreadable> cases = {
      {"empty file", ""},
      {"white space only", " \n"},
      {"byte-order mark only", "\xEF\xBB\xBF"},
      {"byte-order mark and garbage", "\xEF\xBB\xBFnot xml"},
      {"two bytes of a mark", "\xEF\xBB<jsplugins/>"},
      {"UTF-16 mark", std::string("\xFF\xFE<\0j\0/\0>\0", 10)},
      {"other document element", "<plugins><jspluginonline name=\"x\"/></plugins>"},
      {"truncated", "<jsplugins><jspluginonline name=\"x\"/>"},
      {"truncated tag", "<jsplugins></jsplug"},
      {"mismatched tags", "<jsplugins><a></b></jsplugins>"},
      {"mismatch deep inside a child", "<jsplugins><a><b><c></b></c></a></jsplugins>"},
      {"unquoted attribute", "<jsplugins><a n=x/></jsplugins>"},
      {"less-than in attribute", "<jsplugins><a n=\"<\"/></jsplugins>"},
      {"duplicate attribute", "<jsplugins><a n=\"1\" n=\"2\"/></jsplugins>"},
      {"latin-1 encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><jsplugins/>"},
      {"UTF-16 encoding", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><jsplugins/>"},
      {"version 1.1", "<?xml version=\"1.1\"?><jsplugins/>"},
      {"version 2.0", "<?xml version=\"2.0\" encoding=\"UTF-8\"?><jsplugins/>"},
      {"undefined entity in content", "<jsplugins><a>&nbsp;</a></jsplugins>"},
      {"undefined entity in attribute", "<jsplugins><a n=\"&nbsp;\"/></jsplugins>"},
      {"declared entity in content",
       "<!DOCTYPE jsplugins [<!ENTITY e \"x\">]><jsplugins><a>&e;</a></jsplugins>"},
      {"declared entity in attribute",
       "<!DOCTYPE jsplugins [<!ENTITY e \"x\">]><jsplugins><a n=\"&e;\"/></jsplugins>"},
      {"declared entity in the document element",
       "<!DOCTYPE jsplugins [<!ENTITY e \"x\">]><jsplugins>&e;</jsplugins>"},
      {"external entity",
       "<!DOCTYPE jsplugins [<!ENTITY e SYSTEM \"e.xml\">]><jsplugins><a>&e;</a></jsplugins>"},
      {"entity after an external subset",
       "<!DOCTYPE jsplugins SYSTEM \"x.dtd\"><jsplugins><a>&e;</a></jsplugins>"},
      {"invalid UTF-8 in text", "<jsplugins><a>\xFF</a></jsplugins>"},
      {"invalid UTF-8 in attribute", "<jsplugins><a n=\"\xC3\"/></jsplugins>"},
      {"encoded surrogate", "<jsplugins><a n=\"\xED\xA0\x80\"/></jsplugins>"},
      {"control character", "<jsplugins><a>\x01</a></jsplugins>"},
      {"bad character reference", "<jsplugins><a n=\"&#0;\"/></jsplugins>"},
      {"another encoding declared after text",
       " <?xml version=\"1.0\" encoding=\"GBK\"?><jsplugins/>"},
      {"a second declaration naming another encoding",
       "<?xml version=\"1.0\"?><!--x--><?xml version=\"1.0\" encoding=\"latin1\"?><jsplugins/>"},
      {"two declarations", "<?xml version=\"1.0\"?><?xml version=\"1.0\"?><jsplugins/>"},
      {"declaration in capitals", "<?XML version=\"1.0\"?><jsplugins/>"},
      {"double hyphen in a comment before the element", "<!-- a -- b --><jsplugins/>"},
      {"comment ending in three hyphens", "<!-- a ---><jsplugins/>"},
      {"no element after the prolog", "<?xml version=\"1.0\"?>text <!-- c -->"},
      {"unclosed comment before the element", "<!-- <jsplugins></jsplugins>"},
      {"stray less-than before the element", "a < b <jsplugins></jsplugins>"},
      {"deeply nested, never closed", nested(100000, false)},
      {"NUL byte", std::string("<jsplugins>\0</jsplugins>", 24)},
  };
  for (const Unreadable& c : cases) {
    for (const bool remove : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (remove ? " (remove)" : " (install)"));
      Publish p;
      p.put(c.bytes);
      ASSERT_FALSE(remove ? p.uninstall() : p.install());
      EXPECT_EQ(p.content(), remove ? kEmptyDoc : kInstalledFresh);
      EXPECT_EQ(p.backup(), c.bytes);
    }
  }
}

struct Readable {
  const char* what;
  std::string bytes;
  std::string children;  // the lines between "<jsplugins>" and the add-in entry
};

TEST(MergePublish, ReadableFileIsRewrittenInTheWritersLayout) {
  const std::vector<Readable> cases = {
      {"no declaration", "<jsplugins><a/></jsplugins>", "    <a></a>\n"},
      {"byte-order mark", "\xEF\xBB\xBF<?xml version=\"1.0\"?><jsplugins><a/></jsplugins>",
       "    <a></a>\n"},
      {"encoding in any case",
       "<?xml version='1.0' encoding='uTf-8' standalone='yes'?><jsplugins/>", ""},
      {"empty document element", "<jsplugins></jsplugins>", ""},
      {"prefixed document element", "<w:jsplugins xmlns:w=\"urn:w\"></w:jsplugins>", ""},
      {"text before the document element skipped",
       "\xEF\xBB\xBFnotes: x > y\n<?xml version=\"1.0\"?>more text<jsplugins><a/></jsplugins>",
       "    <a></a>\n"},
      {"doctype with an internal subset skipped",
       "<!DOCTYPE jsplugins [<!ELEMENT a (#PCDATA)> <!-- ] > -->]>\n<jsplugins><a/></jsplugins>",
       "    <a></a>\n"},
      {"empty comment and an instruction named like a declaration",
       "<!----><?xml-stylesheet href=\"a\"?><jsplugins><a/></jsplugins>", "    <a></a>\n"},
      {"comments, instructions and white space dropped",
       "<!-- a --><?pi x?>\n<jsplugins>\n  <!-- b -->text<?pi y?><a/> tail </jsplugins>",
       "    <a></a>\n"},
      {"document element attributes dropped", "<jsplugins version=\"2\" x:y=\"z\"><a/></jsplugins>",
       "    <a></a>\n"},
      {"content after the document element ignored",
       "<jsplugins><a/></jsplugins>junk <<< &bad; \xFF</x>", "    <a></a>\n"},
      {"second document element ignored", "<jsplugins/><jsplugins><a/></jsplugins>", ""},
      {"declared but unused entity",
       "<!DOCTYPE jsplugins [<!ENTITY e \"x\"><!ATTLIST a d CDATA \"dflt\">]>"
       "<jsplugins><a/></jsplugins>",
       "    <a></a>\n"},
      {"predefined entities and character references in content",
       "<jsplugins><a>&lt;&amp;&#65;&#x42;</a></jsplugins>", "    <a>&lt;&amp;&#65;&#x42;</a>\n"},
      {"inner XML with CR LF copied unchanged",
       "<jsplugins>\r\n  <a n=\"1\">\r\n    <b/>\r\n  </a>\r\n</jsplugins>",
       "    <a n=\"1\">\r\n    <b/>\r\n  </a>\n"},
      {"inner XML keeps comments, CDATA and nested tags as written",
       "<jsplugins><a><!--c--><![CDATA[<x>]]><b  c = 'd' /></a ></jsplugins>",
       "    <a><!--c--><![CDATA[<x>]]><b  c = 'd' /></a>\n"},
      {"deeply nested but well-formed", nested(20000, true),
       "    <x>" + nested(20000, true).substr(14, 20000 * 7) + "</x>\n"},
      {"entries with other names stay",
       "<jsplugins><jspluginonline name=\"Morvane\"/><jspluginoffline name=\"morvane\"/>"
       "<jspluginonline type=\"et\"/><jspluginonline name=\"morvane \"/></jsplugins>",
       "    <jspluginonline name=\"Morvane\"></jspluginonline>\n"
       "    <jspluginoffline name=\"morvane\"></jspluginoffline>\n"
       "    <jspluginonline type=\"et\"></jspluginonline>\n"
       "    <jspluginonline name=\"morvane \"></jspluginonline>\n"},
      {"every entry with a dropped name goes",
       "<jsplugins><jspluginonline name=\"morvane\"/><jspluginonline name=\"morvane2\"/>"
       "<jspluginonline name=\"morvanewps\">x</jspluginonline><jspluginonline "
       "name=\"morvane\"/></jsplugins>",
       ""},
      {"dropped name written with references",
       "<jsplugins><jspluginonline name=\"&#109;orvane\"/></jsplugins>", ""},
      {"prefixed entry is matched by its local name",
       "<jsplugins xmlns:p=\"urn:p\"><p:jspluginonline name=\"morvane\"/></jsplugins>", ""},
      {"the first of two name attributes decides",
       "<jsplugins xmlns:p=\"urn:p\"><jspluginonline p:name=\"keep\" name=\"morvane\"/>"
       "<jspluginonline p:name=\"morvane\" name=\"keep\"/></jsplugins>",
       "    <jspluginonline p:name=\"keep\" name=\"morvane\"></jspluginonline>\n"},
      {"default namespace of the document element written on the child",
       "<jsplugins xmlns=\"urn:wps\"><a n=\"1\"/></jsplugins>",
       "    <a xmlns=\"urn:wps\" n=\"1\"></a>\n"},
      {"child's own namespace declarations",
       "<jsplugins><p:a xmlns:p=\"urn:p\" p:n=\"1\"/><b xmlns=\"urn:b\"/></jsplugins>",
       "    <a xmlns=\"urn:p\" xmlns:p=\"urn:p\" p:n=\"1\"></a>\n"
       "    <b xmlns=\"urn:b\"></b>\n"},
      {"a name whose part after the colon cannot stand alone keeps it",
       "<jsplugins><p:-a p:1=\"x\"/></jsplugins>", "    <p:-a p:1=\"x\"></p:-a>\n"},
      {"non-ASCII names and values", "<jsplugins><插件 名=\"值\"/></jsplugins>",
       "    <插件 名=\"值\"></插件>\n"},
  };
  for (const Readable& c : cases) {
    SCOPED_TRACE(c.what);
    Publish p;
    p.put(c.bytes);
    ASSERT_FALSE(p.install());
    EXPECT_EQ(p.content(), kDecl + "<jsplugins>\n" + c.children + kEntry + "</jsplugins>\n");
    EXPECT_TRUE(p.others().empty());
  }
}

TEST(MergePublish, RemovingWhenNothingMatchesStillRewrites) {
  Publish p;
  p.put(
      "<?xml version=\"1.0\"?>\n<!-- c -->\n<jsplugins a=\"b\">\n"
      "  <jspluginonline name=\"other\" type=\"et\"/>\n</jsplugins>\n");
  ASSERT_FALSE(p.uninstall());
  EXPECT_EQ(p.content(), kDecl +
                             "<jsplugins>\n"
                             "    <jspluginonline name=\"other\" type=\"et\"></jspluginonline>\n"
                             "</jsplugins>\n");
}

TEST(MergePublish, AttributeValuesAreDecodedThenEscaped) {
  Publish p;
  p.put(
      "<jsplugins><a q='\"' a=\"'\" l=\"&lt;\" g=\">\" m=\"&amp;\" "
      "r=\"&#34;&quot;&#39;&apos;&#60;&#x3E;&#38;\" "
      "t=\"x\ty\" n=\"x\ny\" c=\"x\r\ny\rz\" ct=\"&#9;&#10;&#13;&#xD;&#xA;\" u=\"中&#x4E2D;\"/>"
      "</jsplugins>");
  ASSERT_FALSE(p.uninstall());
  EXPECT_EQ(p.content(),
            kDecl +
                "<jsplugins>\n"
                "    <a q=\"&#34;\" a=\"&#39;\" l=\"&lt;\" g=\"&gt;\" m=\"&amp;\" "
                "r=\"&#34;&#34;&#39;&#39;&lt;&gt;&amp;\" t=\"x&#x9;y\" n=\"x&#xA;y\" "
                "c=\"x&#xA;y&#xA;z\" ct=\"&#x9;&#xA;&#xD;&#xD;&#xA;\" u=\"中中\"></a>\n"
                "</jsplugins>\n");
}

struct Escape {
  std::string value;
  std::string written;
};

TEST(WritePublish, EscapesEveryRowOfTheTable) {
  const std::vector<Escape> cases = {
      {"\"", "&#34;"},
      {"'", "&#39;"},
      {"&", "&amp;"},
      {"<", "&lt;"},
      {">", "&gt;"},
      {"\t", "&#x9;"},
      {"\n", "&#xA;"},
      {"\r", "&#xD;"},
      {std::string(1, '\0'), "\xEF\xBF\xBD"},
      {"\x01\x1F", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\x7F", "\x7F"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},                          // U+FFFE
      {"\xEF\xBF\xBF", "\xEF\xBF\xBD"},                          // U+FFFF
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                          // U+FFFD itself
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE4\xB8", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // truncated sequence
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong form
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"plain text 文字", "plain text 文字"},
  };
  for (const Escape& c : cases) {
    xmlRoot doc;
    xmlElement e;
    e.XMLName = {c.value, "a"};
    e.Attrs = {{"", "v", c.value}};
    doc.Elements.push_back(e);
    EXPECT_EQ(writePublish(doc), kDecl + "<jsplugins>\n    <a xmlns=\"" + c.written + "\" v=\"" +
                                     c.written + "\"></a>\n</jsplugins>\n")
        << testing::PrintToString(c.value);
  }
}

TEST(WritePublish, LayoutOfChildrenAndNames) {
  xmlRoot doc;
  doc.XMLName = {"urn:ignored", "other"};
  EXPECT_EQ(writePublish(doc), kEmptyDoc);
  xmlElement e;
  e.XMLName = {"", "x"};
  e.Attrs = {{"", "", "skipped"}, {"", "b", ""}, {"p", "c", "1"}, {"", "xmlns", "urn:own"}};
  e.InnerXML = "\n  <y/>\n";
  doc.Elements = {e, e};
  doc.Elements[1].XMLName.Space = "urn:s";
  EXPECT_EQ(writePublish(doc), kDecl +
                                   "<jsplugins>\n"
                                   "    <x b=\"\" p:c=\"1\" xmlns=\"urn:own\">\n  <y/>\n</x>\n"
                                   "    <x xmlns=\"urn:s\" b=\"\" p:c=\"1\">\n  <y/>\n</x>\n"
                                   "</jsplugins>\n");
}

TEST(MergePublish, EntryTakesTheGivenTextsVerbatim) {
  Publish p;
  ASSERT_FALSE(mergePublish(p.file, "a\"&<b", "http://h/?x=1&y=2", "", false, "maybe", {}));
  EXPECT_EQ(p.content(), kDecl +
                             "<jsplugins>\n"
                             "    <jspluginonline name=\"a&#34;&amp;&lt;b\" type=\"et\" "
                             "enable=\"maybe\" url=\"http://h/?x=1&amp;y=2\" version=\"\">"
                             "</jspluginonline>\n"
                             "</jsplugins>\n");
  // Read back, the escaped name is recognised and replaced, not duplicated.
  ASSERT_FALSE(mergePublish(p.file, "a\"&<b", "u", "v", false, "e", {}));
  EXPECT_EQ(p.content(), kDecl +
                             "<jsplugins>\n"
                             "    <jspluginonline name=\"a&#34;&amp;&lt;b\" type=\"et\" "
                             "enable=\"e\" url=\"u\" version=\"v\"></jspluginonline>\n"
                             "</jsplugins>\n");
}

TEST(MergePublish, EmptyNameDropsEntriesWithoutName) {
  Publish p;
  p.put(
      "<jsplugins><jspluginonline type=\"et\"/><jspluginonline name=\"\"/>"
      "<jspluginonline name=\"x\"/></jsplugins>");
  ASSERT_FALSE(mergePublish(p.file, "", "", "", true, "", {}));
  EXPECT_EQ(p.content(), kDecl +
                             "<jsplugins>\n"
                             "    <jspluginonline name=\"x\"></jspluginonline>\n"
                             "</jsplugins>\n");
}

TEST(MergePublish, PathThatIsADirectoryIsAnErrorAndNothingIsWritten) {
  Publish p;
  ASSERT_FALSE(fs::makeDirs(path::join(p.file, "inner"), 0755));
  EXPECT_TRUE(p.install());
  EXPECT_TRUE(p.uninstall());
  EXPECT_TRUE(p.others().empty());
  Result<fs::FileInfo> info = fs::stat(p.file);
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info.value.isDir);
  EXPECT_TRUE(fs::stat(path::join(p.file, "inner")).ok());
}

TEST(MergePublish, FailedWriteKeepsWhatWasThere) {
  Publish p;
  // A file stands where a directory of the path should be: nothing can be
  // read there, and the write fails.
  p.put("previous");
  const std::string below = path::join(p.file, "publish.xml");
  const Error e =
      mergePublish(below, "morvanewps", "u", "v", false, "true", {"morvane", "morvane2"});
  EXPECT_TRUE(e);
  EXPECT_EQ(p.content(), "previous");
  EXPECT_TRUE(p.others().empty());
}

}  // namespace
}  // namespace qpd
