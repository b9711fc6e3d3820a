#include "app/serve.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/flags.h"
#include "app/locations.h"
#include "app/log_sink.h"
#include "app/probe.h"
#include "cache/shim.h"
#include "platform/identity.h"
#include "platform/process.h"
#include "service/io_pool.h"
#include "service/listener.h"
#include "service/server.h"
#include "upstream/http_client.h"
#include "upstream/sync.h"
#include "upstream/url_userinfo.h"

namespace asio = boost::asio;

namespace qpd {
namespace {

constexpr auto startupCheckLimit = std::chrono::seconds(5);
constexpr auto upstreamRequestLimit = std::chrono::milliseconds(20000);

// Serving errors, one slot per listener, so no serving task ever waits to
// deliver its error although only the first is taken.
class ErrorQueue {
 public:
  void put(Error e) {
    {
      std::lock_guard lock(mu_);
      errors_.push_back(std::move(e));
    }
    cv_.notify_one();
  }
  Error takeFirst() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return !errors_.empty(); });
    return errors_.front();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Error> errors_;
};

// Everything a serve run shares lives until the process ends: serving tasks
// and the version check are never stopped, the process exit ends them.
struct ServeState {
  std::unique_ptr<Shim> shim;
  // Serving threads, as many as cores (at least 2); the listeners accept on
  // the first and deal connections out to all of them.
  IoPool pool{std::max(2u, std::thread::hardware_concurrency())};
  std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> listeners;
  ErrorQueue errors;
};

void startVersionCheck(Shim& shim) {
  std::thread([&shim] {
    Deadline deadline = Deadline::after(startupCheckLimit);
    if (Error e = Sync(shim, deadline)) {
      shim.log.print("启动版本校验失败（继续使用本地缓存）：" + e.message());
    }
    deadline.cancel();
  }).detach();
}

}  // namespace

Error cmdServe(const std::vector<std::string>& args) {
  int64_t port = 0;
  std::string upstream, cache, logPath;
  FlagSet flags("serve");
  flags.addInt("port", &port, 58770, "环回监听端口");
  flags.addString("upstream", &upstream, defaultUpstream, "上游地址（只读 GET）");
  flags.addString("cache", &cache, defaultCacheDir(), "缓存目录");
  flags.addString("log", &logPath, defaultLogPath(), "日志路径（空 = 只输出 stderr）");
  if (Error e = flags.parse(args)) return e;
  if (port < 1 || port > 65535) return Error("无效端口 " + std::to_string(port));

  auto sink = newLogger(logPath);
  if (!sink.ok()) return sink.err;
  const Logger& log = sink.value.logger;
  struct CloseOnReturn {
    std::function<void()>& close;
    ~CloseOnReturn() { close(); }
  } closeSink{sink.value.close};

  ProbeResult probe = alreadyRunning(int(port));
  if (probe.err) log.print("端口探测：" + probe.err.message());
  if (probe.running) {
    log.print("已有一个 " + std::string(appId) + " 在 127.0.0.1:" + std::to_string(port) +
              " 运行，本次退出");
    return {};
  }

  process::raiseOpenFileLimit();  // every kept-alive connection holds one
  process::keepFreedHeap();       // every cache hit holds the file in memory
  // Deliberately never destroyed: it lives as long as the process.
  static ServeState* state = new ServeState;
  state->shim = NewShim(upstream, cache, log, newHttpClient(upstreamRequestLimit));
  Shim& shim = *state->shim;
  startVersionCheck(shim);

  const auto portNumber = static_cast<uint16_t>(port);
  const struct {
    asio::ip::address address;
    const char* failure;
  } loopbacks[] = {{asio::ip::address_v4::loopback(), "IPv4 监听失败："},
                   {asio::ip::address_v6::loopback(), "IPv6 监听失败："}};
  for (const auto& loopback : loopbacks) {
    auto listener = openListener(state->pool.context(0), loopback.address, portNumber);
    if (listener.ok()) {
      state->listeners.push_back(std::move(listener.value));
    } else {
      log.print(loopback.failure + listener.err.message());
    }
  }
  if (state->listeners.empty()) {
    return Error("无法监听 127.0.0.1:" + std::to_string(port) + "（端口被占用？）");
  }

  for (auto& listener : state->listeners) {
    asio::co_spawn(state->pool.context(0),
                   serveListener(*listener, shim, {}, [] { return state->pool.next(); }),
                   [](std::exception_ptr failure, Error e) {
                     if (failure) std::rethrow_exception(failure);  // a bug: let it end the process
                     state->errors.put(std::move(e));
                   });
  }
  state->pool.start();

  log.print(std::string(appId) + " v" + std::string(buildVersion) +
            " 监听 :" + std::to_string(port) + "（缓存 " + cache + "，上游 " +
            withRedactedPassword(upstream) + "）");
  return state->errors.takeFirst();
}

}  // namespace qpd
