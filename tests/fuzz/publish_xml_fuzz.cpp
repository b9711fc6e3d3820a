// The publish.xml merge on any file content. Properties: nothing crashes;
// installing and removing always succeed and write a file that reads back;
// every other child of a readable file is kept, in order, and the add-in's
// entries are gone but for the one installing appends last; running the same
// command again on the output gives the same bytes; and a document that reads
// is written in a form that reads back to the same children and is written
// the same again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addin/publish_xml.h"
#include "cache/atomic_file.h"
#include "platform/fs.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/scratch_file.h"

namespace {

const std::string kName = "morvanewps";
const std::vector<std::string> kLegacy = {"morvane", "morvane2"};

bool isOurs(const qpd::xmlElement& e) {
  const std::string name = qpd::attr(e, "name");
  return e.XMLName.Local == "jspluginonline" &&
         (name == kName || name == kLegacy[0] || name == kLegacy[1]);
}

std::string readBack(const std::string& path) {
  qpd::Result<std::string> bytes = qpd::fs::readFile(path);
  FUZZ_REQUIRE(bytes.ok());
  return std::move(bytes.value);
}

// Runs the command twice on the file at path and returns the document it wrote.
qpd::xmlRoot runTwice(const std::string& path, bool remove) {
  const std::string url = remove ? "" : "http://localhost:58770/";
  const std::string version = remove ? "" : "1.2.4";
  const std::string enable = remove ? "" : "true";
  FUZZ_REQUIRE(!qpd::mergePublish(path, kName, url, version, remove, enable, kLegacy));
  const std::string once = readBack(path);
  std::optional<qpd::xmlRoot> doc = qpd::readPublish(once);
  FUZZ_REQUIRE(doc.has_value());
  FUZZ_REQUIRE(!qpd::mergePublish(path, kName, url, version, remove, enable, kLegacy));
  FUZZ_REQUIRE(readBack(path) == once);
  return std::move(*doc);
}

// What the merge must keep of a child: its name, inner XML and "name" value.
bool sameEntry(const qpd::xmlElement& a, const qpd::xmlElement& b) {
  return a.XMLName.Space == b.XMLName.Space && a.XMLName.Local == b.XMLName.Local &&
         a.InnerXML == b.InnerXML && qpd::attr(a, "name") == qpd::attr(b, "name");
}

void checkCommand(std::string_view input, bool remove) {
  const std::string path = qpd::fuzz::scratchFile("publish.xml");
  FUZZ_REQUIRE(!qpd::writeFileAtomic(path, input, 0644));
  const qpd::xmlRoot doc = runTwice(path, remove);
  // Every other child of a file that reads is kept, in order, and the
  // add-in's own entry, when installing, comes last.
  std::string_view bytes = input;
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const std::optional<qpd::xmlRoot> before = qpd::readPublish(bytes);
  std::vector<qpd::xmlElement> kept;
  if (before) {
    for (const qpd::xmlElement& e : before->Elements)
      if (!isOurs(e)) kept.push_back(e);
  }
  FUZZ_REQUIRE(doc.Elements.size() == kept.size() + (remove ? 0 : 1));
  for (size_t i = 0; i < kept.size(); ++i) FUZZ_REQUIRE(sameEntry(doc.Elements[i], kept[i]));
  if (!remove) FUZZ_REQUIRE(isOurs(doc.Elements.back()));
}

void checkLayout(std::string_view input) {
  const std::optional<qpd::xmlRoot> doc = qpd::readPublish(input);
  if (!doc) return;
  const std::string written = qpd::writePublish(*doc);
  const std::optional<qpd::xmlRoot> again = qpd::readPublish(written);
  FUZZ_REQUIRE(again.has_value());
  FUZZ_REQUIRE(again->Elements.size() == doc->Elements.size());
  for (size_t i = 0; i < doc->Elements.size(); ++i)
    FUZZ_REQUIRE(sameEntry(again->Elements[i], doc->Elements[i]));
  FUZZ_REQUIRE(qpd::writePublish(*again) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkLayout(input);
  checkCommand(input, false);
  checkCommand(input, true);
  return 0;
}
