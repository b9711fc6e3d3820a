/*
 * Brings the local cache to the version named by the upstream's version.json. Sync reads and
 * checks that version, returns early when it is already active and complete, and otherwise runs
 * prefetch under its own deadline; whichever way it returns, it signals readiness, but only on the
 * first call. prefetch, serialised by the Shim's prefetch mutex, fetches every path of
 * filelist.json into a staging directory with four threads, marks it complete, renames it into
 * place, records it in current.txt and the Shim's active fields, and removes the other version
 * directories.
 */
#include "upstream/sync.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "cache/atomic_file.h"
#include "cache/entry.h"
#include "cache/request_path.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/text.h"
#include "upstream/fetch.h"
#include "upstream/json_decode.h"

namespace qpd {
namespace {

constexpr int prefetchWorkers = 4;
constexpr auto prefetchLimit = std::chrono::seconds(120);

std::string versionsDir(const Shim& s) {
  return path::join(s.cacheRoot, "versions");
}

// The version is active and its directory still holds the completion marker.
bool alreadyActive(const Shim& s, const std::string& version) {
  std::shared_lock lock(s.mu);
  return version == s.activeVersion && dirComplete(s.activeDir);
}

// Downloads every path into the staging directory; returns the failures in
// the order they were recorded.
std::vector<std::string> downloadAll(Shim& s, const Deadline& deadline,
                                     const std::vector<std::string>& paths,
                                     const std::string& staging) {
  // Each worker claims the next index with an atomic increment, so every path is fetched by
  // exactly one worker.
  std::atomic<size_t> next{0};  // paths are taken in list order
  std::mutex failuresMu;
  std::vector<std::string> failures;
  auto record = [&](std::string text) {
    std::lock_guard lock(failuresMu);
    failures.push_back(std::move(text));
  };
  auto worker = [&] {
    for (size_t i = next++; i < paths.size(); i = next++) {
      const std::string& p = paths[i];
      // A path refused by safePath is recorded as a failure instead of being fetched, so one bad
      // entry fails the whole prefetch.
      if (!safePath(p)) {
        record(p + "（非法路径）");
        continue;
      }
      fetchResult r = fetch(s, deadline, p);
      if (r.err || r.stat != 200) {
        record(p + "（status=" + std::to_string(r.stat) + " err=" + r.err.message() + "）");
        continue;
      }
      if (Error e = storeTo(staging, p, r.data, r.ctype))
        record(p + "（写缓存 " + e.message() + "）");
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < prefetchWorkers; i++) workers.emplace_back(worker);
  for (auto& w : workers) w.join();
  return failures;
}

// Only the first limit items are joined by spaces: five failures with limit 3 give "[f1 f2 f3]".
std::string formatList(const std::vector<std::string>& items, size_t limit) {
  std::string out = "[";
  for (size_t i = 0; i < items.size() && i < limit; i++) {
    if (i) out += " ";
    out += items[i];
  }
  return out + "]";
}

}  // namespace

Error Sync(Shim& s, const Deadline& deadline) {
  struct SignalReadyOnReturn {
    Shim& s;
    ~SignalReadyOnReturn() {
      // The destructor runs on every return path, errors included, and call_once lets only the
      // first Sync signal ready.
      std::call_once(s.once, [this] { s.ready.signal(); });
    }
  } signalReady{s};

  fetchResult r = fetch(s, deadline, "/version.json");
  if (r.err) return Error::wrap("拉取 version.json", r.err);
  if (r.stat != 200) return Error("version.json 状态 " + std::to_string(r.stat));
  auto version = decodeTextMember(r.data, "version");
  if (!version.ok()) return Error::wrap("解析 version.json", version.err);
  if (!safeVer(version.value)) return Error("非法版本号 " + text::quote(version.value));
  if (alreadyActive(s, version.value)) return {};

  // The start-up deadline bounds only the version request.
  Deadline own = Deadline::after(prefetchLimit);
  Error e = prefetch(s, own, version.value);
  own.cancel();
  return e;
}

Error prefetch(Shim& s, const Deadline& deadline, const std::string& version) {
  std::lock_guard serialise(s.prefetchMu);
  // Checked again under the lock, since a prefetch that finished while this one waited may already
  // have made this version active.
  if (alreadyActive(s, version)) return {};

  fetchResult list = fetch(s, deadline, "/filelist.json");
  if (list.err) return Error::wrap("拉取 filelist.json", list.err);
  if (list.stat != 200) return Error("filelist.json 状态 " + std::to_string(list.stat));
  auto entries = decodeTextList(list.data);
  if (!entries.ok()) return Error::wrap("解析 filelist.json", entries.err);

  // The ".tmp" suffix keeps cleanupVersions off the staging directory, and it is emptied first so
  // files from an interrupted run cannot mix in.
  const std::string staging = path::join(versionsDir(s), version + ".tmp");
  (void)fs::removeAll(staging);
  if (Error e = fs::makeDirs(staging, 0755)) return e;

  std::vector<std::string> paths;
  paths.reserve(entries.value.size());
  for (const std::string& entry : entries.value) {
    std::string_view rest = entry;
    // One leading slash is stripped and one added, so "a.js" and "/a.js" both become "/a.js",
    // while "//a.js" stays "//a.js".
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    paths.push_back("/" + std::string(rest));
  }

  std::vector<std::string> failures = downloadAll(s, deadline, paths, staging);
  // Any failure discards staging and leaves the active version as it was.
  if (!failures.empty()) {
    (void)fs::removeAll(staging);
    return Error("预取 " + std::to_string(failures.size()) + " 个文件失败（示例 " +
                 formatList(failures, 3) + "），保留旧缓存");
  }
  // The marker is written only after every file is stored, so dirComplete accepts only a directory
  // holding every file.
  if (Error e = writeFileAtomic(path::join(staging, ".complete"), "ok\n", 0644)) return e;

  // A directory already holding this version, for instance one without its marker, is removed so
  // the rename can take its place.
  const std::string final = path::join(versionsDir(s), version);
  (void)fs::removeAll(final);
  if (Error e = fs::rename(staging, final)) return Error::wrap("切换缓存目录", e);
  if (Error e = writeFileAtomic(path::join(s.cacheRoot, "current.txt"), version + "\n", 0644)) {
    return e;
  }
  {
    // The active fields change only after the directory and current.txt are in place, under the
    // exclusive lock that alreadyActive's shared lock waits on.
    std::unique_lock lock(s.mu);
    s.activeVersion = version;
    s.activeDir = final;
  }
  cleanupVersions(s, version);
  s.log.print("缓存已切换到版本 " + version + "（" + std::to_string(entries.value.size()) +
              " 个文件）");
  return {};
}

void cleanupVersions(Shim& s, const std::string& keep) {
  auto listing = fs::listDir(versionsDir(s));
  if (!listing.ok()) return;
  for (const fs::DirEntry& entry : listing.value) {
    if (!entry.isDir || entry.name == keep) continue;
    // Entries that are not directories, the kept version and staging directories ending in ".tmp"
    // are left alone; every other version directory is removed.
    if (entry.name.size() >= 4 && entry.name.ends_with(".tmp")) continue;
    (void)fs::removeAll(path::join(versionsDir(s), entry.name));
  }
}

}  // namespace qpd
