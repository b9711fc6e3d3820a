/*
 * Merges the add-in's entry into WPS's publish.xml. mergePublish reads the file, strips a UTF-8
 * byte-order mark and parses the rest with readPublish. It filters out entries whose name is in
 * the drop set, appends a new entry when installing, and writes the result in writePublish's
 * layout through writeFileAtomic. A file that cannot be parsed is backed up with its original
 * bytes, and the merge starts from an empty document.
 */
#include "addin/publish_xml.h"

#include <utility>

#include "addin/backup.h"
#include "addin/drop_set.h"
#include "cache/atomic_file.h"
#include "platform/fs.h"

namespace qpd {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

xmlElement addinEntry(const std::string& name, const std::string& url, const std::string& version,
                      const std::string& enable) {
  xmlElement e;
  // New entries are always created with type "et".
  e.XMLName = {"", "jspluginonline"};
  e.Attrs = {{"", "name", name},
             {"", "type", "et"},
             {"", "enable", enable},
             {"", "url", url},
             {"", "version", version}};
  return e;
}

}  // namespace

std::string attr(const xmlElement& element, std::string_view local) {
  for (const xmlAttr& a : element.Attrs) {
    if (a.Local == local) return a.Value;
  }
  return "";
}

Error mergePublish(const std::string& path, const std::string& name, const std::string& url,
                   const std::string& version, bool remove, const std::string& enable,
                   const std::vector<std::string>& legacy) {
  const std::set<std::string> drop = dropSet(name, legacy);
  xmlRoot doc;
  Result<std::string> file = fs::readFile(path);
  if (!file.ok()) {
    // Read errors other than a missing file are returned before anything is written.
    if (!file.err.is(ErrorKind::notFound)) return file.err;
    // A missing file holds no entry to remove, so removal succeeds without creating a file.
    if (remove) return Error();
  } else {
    std::string_view bytes = file.value;
    if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
    if (std::optional<xmlRoot> read = readPublish(bytes)) {
      doc = std::move(*read);
    } else {
      // doc stays the default empty "jsplugins" root, so every entry of the unreadable file is
      // replaced.
      writeBackup(path, file.value);  // the bytes as read, mark included
    }
  }

  std::vector<xmlElement> kept;
  for (xmlElement& e : doc.Elements) {
    // Only "jspluginonline" children can be dropped; other elements are kept whatever their name.
    // A missing name attribute reads as "", which matches only when the add-in name is empty.
    if (e.XMLName.Local == "jspluginonline" && drop.contains(attr(e, "name"))) continue;
    kept.push_back(std::move(e));
  }
  // The new entry is appended after all kept entries.
  if (!remove) kept.push_back(addinEntry(name, url, version, enable));
  doc.Elements = std::move(kept);
  return writeFileAtomic(path, writePublish(doc), 0644);
}

}  // namespace qpd
