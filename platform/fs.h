// File-system operations of both platforms behind one interface. Paths are
// UTF-8 text; on Windows they go through the wide (UTF-16) APIs. Errors keep
// the platform's wording in the form "<op> <path>: <reason>"; a missing file
// or directory on the path carries ErrorKind::notFound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace qpd::fs {

struct FileInfo {
  bool isDir = false;
  uint64_t size = 0;
};

struct DirEntry {
  std::string name;
  bool isDir = false;
};

// Attributes of the entry, following symbolic links.
Result<FileInfo> stat(const std::string& path);

// Creates the directory and every missing ancestor with the given mode; an
// existing directory is no error, an existing file in the way is.
Error makeDirs(const std::string& path, unsigned mode);

// The whole content of a file. On Windows the file is opened sharing read,
// write and delete access, so a rename that replaces it (see rename) is not
// kept waiting by this read.
Result<std::string> readFile(const std::string& path);

// Removes a file, a link or an empty directory (read-only ones too).
Error removeFile(const std::string& path);
// Removes the path and everything below it; a missing path is no error.
Error removeAll(const std::string& path);
// Renames a file or a directory in one step; an existing target file is
// replaced. On Windows a file is renamed with POSIX semantics where the
// system offers them (Windows 10 1709 and later), so readers that share
// delete access do not block it; elsewhere, and under Wine, MoveFileExW
// refuses to replace a file that is open. The error names both paths.
Error rename(const std::string& from, const std::string& to);
// The entries of a directory without "." and "..", sorted by name; isDir is
// true only for real directories, not for links to them.
Result<std::vector<DirEntry>> listDir(const std::string& path);

// An open file handle, closed by its destructor when close() was not called.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Creates a new file that must not exist yet, opened for reading and writing.
  static Result<File> createExclusive(const std::string& path, unsigned mode);
  // Opens for appending, write-only, creating the file with the mode when missing.
  static Result<File> openAppend(const std::string& path, unsigned mode);

  // Writes all bytes, or returns the error of the first failing write.
  Error write(std::string_view data);
  // Applies permission bits; on Windows the owner-write bit decides the read-only attribute.
  Error chmod(unsigned mode);
  Error close();
  bool isOpen() const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
#ifdef _WIN32
  void* handle_ = nullptr;  // HANDLE; nullptr when closed
#else
  int fd_ = -1;
#endif
};

}  // namespace qpd::fs
