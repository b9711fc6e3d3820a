// The parts of the file operations that read the same on both platforms.
#include "platform/fs.h"

#include "platform/fs_detail.h"
#include "platform/path.h"

namespace qpd::fs {

Error makeDirs(const std::string& p, unsigned mode) {
  if (auto info = stat(p); info.ok()) {
    if (info.value.isDir) return {};
    return Error("mkdir " + p + ": not a directory");
  }
  // Skip trailing separators, then the last element: what is left is the parent.
  size_t i = p.size();
  while (i > 0 && path::isSeparator(path::native, p[i - 1])) i--;
  size_t j = i;
  while (j > 0 && !path::isSeparator(path::native, p[j - 1])) j--;
  if (j > 1) {
    std::string parent = p.substr(0, j - 1);
    // "C:" alone names the drive's current directory; its root is "C:\".
    if (path::volumeNameLength(path::native, parent) == parent.size()) parent.push_back('\\');
    if (Error err = makeDirs(parent, mode)) return err;
  }
  if (Error err = detail::makeDir(p, mode)) {
    // Someone else may have made it meanwhile, or p ends in "." or "..".
    if (auto info = stat(p); info.ok() && info.value.isDir) return {};
    return err;
  }
  return {};
}

Error removeAll(const std::string& p) {
  auto isDir = detail::isRealDir(p);
  if (!isDir.ok()) return isDir.err.is(ErrorKind::notFound) ? Error() : isDir.err;
  if (!isDir.value) {
    Error err = removeFile(p);
    return err.is(ErrorKind::notFound) ? Error() : err;
  }
  auto entries = listDir(p);
  if (!entries.ok()) return entries.err.is(ErrorKind::notFound) ? Error() : entries.err;
  // Goes on past a failing entry so that as much as possible is gone; the
  // first failure is the one reported.
  Error first;
  for (const DirEntry& e : entries.value) {
    Error err = removeAll(path::join(p, e.name));
    if (err && !first) first = err;
  }
  Error err = removeFile(p);
  if (err && !err.is(ErrorKind::notFound) && !first) first = err;
  return first;
}

}  // namespace qpd::fs
