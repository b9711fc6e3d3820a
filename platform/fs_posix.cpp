#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/fs.h"
#include "platform/fs_detail.h"

namespace qpd::fs {

namespace {

ErrorKind kindOf(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:  // an element on the way is a file, so the path cannot exist
      return ErrorKind::notFound;
    case EEXIST:
      return ErrorKind::exists;
    default:
      return ErrorKind::generic;
  }
}

Error sysError(const char* op, const std::string& path, int code) {
  return Error(std::string(op) + " " + path + ": " + std::generic_category().message(code),
               kindOf(code));
}

Result<int> openFd(const std::string& path, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return sysError("open", path, errno);
  return fd;
}

}  // namespace

Result<FileInfo> stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return sysError("stat", path, errno);
  return FileInfo{S_ISDIR(st.st_mode), static_cast<uint64_t>(st.st_size)};
}

Result<std::string> readFile(const std::string& path) {
  auto opened = openFd(path, O_RDONLY, 0);
  if (!opened.ok()) return opened.err;
  const int fd = opened.value;
  // The bytes are read straight into the result. A regular file with a size
  // gets room for one byte more than that size: a read that leaves room over
  // has met the end, as a regular file comes back short nowhere else, so an
  // unchanged file takes one read. Other files (and regular ones that show no
  // size, like those of /proc) are read in growing pieces until a read
  // returns nothing.
  struct stat st {};
  const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  std::string data(sized ? static_cast<size_t>(st.st_size) + 1 : size_t{64 * 1024}, '\0');
  size_t got = 0;
  for (;;) {
    if (got == data.size()) data.resize(data.size() * 2);
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      if (sized && got < data.size()) break;
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      Error err = sysError("read", path, errno);
      ::close(fd);
      return err;
    }
  }
  ::close(fd);
  data.resize(got);
  return data;
}

Error removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  const int unlinkErr = errno;
  if (::rmdir(path.c_str()) == 0) return {};
  // unlink of a directory fails differently across systems, while rmdir of a
  // file always says ENOTDIR: that tells which of the two errors is real.
  const int code = errno == ENOTDIR ? unlinkErr : errno;
  return sysError("remove", path, code);
}

Error rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  const int code = errno;
  return Error("rename " + from + " " + to + ": " + std::generic_category().message(code),
               kindOf(code));
}

Result<std::vector<DirEntry>> listDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return sysError("open", path, errno);
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) break;
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir =
          ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({name, isDir});
  }
  const int code = errno;
  ::closedir(d);
  if (code != 0) return sysError("readdirent", path, code);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

namespace detail {

Error makeDir(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return {};
  return sysError("mkdir", path, errno);
}

Result<bool> isRealDir(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return sysError("lstat", path, errno);
  return S_ISDIR(st.st_mode);
}

}  // namespace detail

File::File(File&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<File> File::createExclusive(const std::string& path, unsigned mode) {
  auto fd = openFd(path, O_RDWR | O_CREAT | O_EXCL, mode);
  if (!fd.ok()) return fd.err;
  File f;
  f.path_ = path;
  f.fd_ = fd.value;
  return f;
}

Result<File> File::openAppend(const std::string& path, unsigned mode) {
  auto fd = openFd(path, O_WRONLY | O_CREAT | O_APPEND, mode);
  if (!fd.ok()) return fd.err;
  File f;
  f.path_ = path;
  f.fd_ = fd.value;
  return f;
}

Error File::write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("write", path_, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Error File::chmod(unsigned mode) {
  if (::fchmod(fd_, static_cast<mode_t>(mode)) == 0) return {};
  return sysError("chmod", path_, errno);
}

Error File::close() {
  if (fd_ < 0) return sysError("close", path_, EBADF);
  const int fd = fd_;
  fd_ = -1;
  // Never retried: after EINTR the descriptor is already gone on Linux.
  if (::close(fd) == 0) return {};
  return sysError("close", path_, errno);
}

bool File::isOpen() const {
  return fd_ >= 0;
}

}  // namespace qpd::fs
