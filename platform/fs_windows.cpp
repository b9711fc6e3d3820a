#include <windows.h>

#include <cstring>
#include <vector>

#include <algorithm>
#include <cwchar>

#include "platform/fs.h"
#include "platform/fs_detail.h"
#include "platform/utf8.h"

namespace qpd::fs {

namespace {

ErrorKind kindOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ErrorKind::notFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return ErrorKind::exists;
    default:
      return ErrorKind::generic;
  }
}

// The system's own text for the code, without the line break it ends in.
std::string reason(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0 || buf == nullptr) return "winapi error #" + std::to_string(code);
  std::wstring_view text(buf, n);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  std::string out = utf8::fromWide(text);
  LocalFree(buf);
  return out;
}

Error sysError(const char* op, const std::string& path, DWORD code) {
  return Error(std::string(op) + " " + path + ": " + reason(code), kindOf(code));
}

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

Result<FileInfo> stat(const std::string& path) {
  // Opening with attribute access only follows links and is never refused
  // for sharing reasons; FILE_FLAG_BACKUP_SEMANTICS lets directories open.
  const HANDLE h = CreateFileW(utf8::toWide(path).c_str(), FILE_READ_ATTRIBUTES, shareAll, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return sysError("stat", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info);
  const DWORD code = GetLastError();
  CloseHandle(h);
  if (!ok) return sysError("stat", path, code);
  return FileInfo{(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                  (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

Result<std::string> readFile(const std::string& path) {
  const HANDLE h = CreateFileW(utf8::toWide(path).c_str(), GENERIC_READ, shareAll, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return sysError("open", path, GetLastError());
  // A reserved name (NUL, CON, COM1, ...) opens a device in every folder:
  // it is never a file of ours, and reading one may never end.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return sysError("open", path, ERROR_INVALID_NAME);
  }
  std::string data;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(h, &size) && size.QuadPart > 0)
    data.reserve(static_cast<size_t>(size.QuadPart));
  char buf[64 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      Error err = sysError("read", path, GetLastError());
      CloseHandle(h);
      return err;
    }
    if (n == 0) break;
    data.append(buf, n);
  }
  CloseHandle(h);
  return data;
}

Error removeFile(const std::string& path) {
  const std::wstring w = utf8::toWide(path);
  if (DeleteFileW(w.c_str())) return {};
  DWORD err = GetLastError();
  if (RemoveDirectoryW(w.c_str())) return {};
  const DWORD dirErr = GetLastError();
  if (dirErr != err) {
    // Both failed for different reasons: the attributes tell which one is real.
    const DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
      err = GetLastError();
    } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
      err = dirErr;
    }
  }
  if (err == ERROR_ACCESS_DENIED) {
    // The read-only attribute blocks removal; clear it and try once more.
    const DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) &&
        SetFileAttributesW(w.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY)) {
      const bool removed =
          (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(w.c_str()) : DeleteFileW(w.c_str());
      if (removed) return {};
      err = GetLastError();
      SetFileAttributesW(w.c_str(), attrs);  // leave it as it was found
    }
  }
  return sysError("remove", path, err);
}

// Replaces a file even while readers hold the target open: they share delete
// access, and a rename with POSIX semantics (Windows 10 1709 and later, on
// NTFS) unlinks the old name instead of waiting for them. Where the system
// does not offer it, the caller falls back to MoveFileExW.
bool renameWithPosixSemantics(const std::wstring& from, const std::wstring& to) {
  // FileRenameInfoEx; MinGW's headers hide the name behind an unusual version guard.
  constexpr auto renameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  const HANDLE h = CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const size_t nameBytes = to.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(info->FileName, to.data(), nameBytes);
  const BOOL ok =
      SetFileInformationByHandle(h, renameInfoEx, info, static_cast<DWORD>(buffer.size()));
  CloseHandle(h);
  return ok != 0;
}

Error rename(const std::string& from, const std::string& to) {
  const std::wstring wfrom = utf8::toWide(from);
  const std::wstring wto = utf8::toWide(to);
  // Replacing is only allowed when a file moves; a directory moves by name alone.
  const DWORD attrs = GetFileAttributesW(wfrom.c_str());
  const bool isDir = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
  if (!isDir && renameWithPosixSemantics(wfrom, wto)) return {};
  if (MoveFileExW(wfrom.c_str(), wto.c_str(), isDir ? 0 : MOVEFILE_REPLACE_EXISTING)) {
    return {};
  }
  const DWORD code = GetLastError();
  return Error("rename " + from + " " + to + ": " + reason(code), kindOf(code));
}

Result<std::vector<DirEntry>> listDir(const std::string& path) {
  std::wstring pattern = utf8::toWide(path);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  const HANDLE h =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return sysError("open", path, GetLastError());
  std::vector<DirEntry> entries;
  do {
    if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) {
      continue;
    }
    const DWORD a = found.dwFileAttributes;
    entries.push_back({utf8::fromWide(found.cFileName),
                       (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)});
  } while (FindNextFileW(h, &found));
  const DWORD code = GetLastError();
  FindClose(h);
  if (code != ERROR_NO_MORE_FILES) return sysError("readdir", path, code);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

namespace detail {

Error makeDir(const std::string& path, unsigned /*mode: Windows has no permission bits here*/) {
  if (CreateDirectoryW(utf8::toWide(path).c_str(), nullptr)) return {};
  return sysError("mkdir", path, GetLastError());
}

Result<bool> isRealDir(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(utf8::toWide(path).c_str(), GetFileExInfoStandard, &data)) {
    return sysError("lstat", path, GetLastError());
  }
  const DWORD a = data.dwFileAttributes;
  return (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace detail

namespace {

Result<HANDLE> openHandle(const std::string& path, DWORD access, DWORD disposition, unsigned mode) {
  // As on POSIX, the mode matters only when the file is created.
  const DWORD attrs = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  const HANDLE h = CreateFileW(utf8::toWide(path).c_str(), access, shareAll, nullptr, disposition,
                               attrs, nullptr);
  if (h == INVALID_HANDLE_VALUE) return sysError("open", path, GetLastError());
  return h;
}

}  // namespace

File::File(File&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = nullptr;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_) CloseHandle(handle_);
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

File::~File() {
  if (handle_) CloseHandle(handle_);
}

Result<File> File::createExclusive(const std::string& path, unsigned mode) {
  auto h = openHandle(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, mode);
  if (!h.ok()) return h.err;
  File f;
  f.path_ = path;
  f.handle_ = h.value;
  return f;
}

Result<File> File::openAppend(const std::string& path, unsigned mode) {
  // Append-only access makes every write land at the current end of file.
  auto h = openHandle(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, mode);
  if (!h.ok()) return h.err;
  File f;
  f.path_ = path;
  f.handle_ = h.value;
  return f;
}

Error File::write(std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = data.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(handle_, data.data(), chunk, &written, nullptr)) {
      return sysError("write", path_, GetLastError());
    }
    data.remove_prefix(written);
  }
  return {};
}

Error File::chmod(unsigned mode) {
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(handle_, FileBasicInfo, &info, sizeof info)) {
    return sysError("chmod", path_, GetLastError());
  }
  DWORD attrs = info.FileAttributes & ~FILE_ATTRIBUTE_NORMAL;
  attrs = (mode & 0200) ? (attrs & ~FILE_ATTRIBUTE_READONLY) : (attrs | FILE_ATTRIBUTE_READONLY);
  // Zero would mean "leave unchanged", so a file without attributes says NORMAL.
  info.FileAttributes = attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
  // Zero times leave the times as they are.
  info.CreationTime.QuadPart = info.LastAccessTime.QuadPart = 0;
  info.LastWriteTime.QuadPart = info.ChangeTime.QuadPart = 0;
  if (!SetFileInformationByHandle(handle_, FileBasicInfo, &info, sizeof info)) {
    return sysError("chmod", path_, GetLastError());
  }
  return {};
}

Error File::close() {
  if (!handle_) return sysError("close", path_, ERROR_INVALID_HANDLE);
  const HANDLE h = static_cast<HANDLE>(handle_);
  handle_ = nullptr;
  if (CloseHandle(h)) return {};
  return sysError("close", path_, GetLastError());
}

bool File::isOpen() const {
  return handle_ != nullptr;
}

}  // namespace qpd::fs
