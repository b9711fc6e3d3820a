/*
 * Starts the embedded Python server as a separate process and waits for the port it publishes. The
 * script is written into the TempDir, and python3 gets its path, the directory and the signer
 * word. On Windows both paths become Unix names through a function only Wine exports, and
 * CreateProcessW starts the host's python3. Elsewhere posix_spawn starts it and a detached thread
 * reaps it. Start failures land in startError_, and the destructor only drops a stop file.
 */
#include "tests/support/self_signed_https.h"

#include <chrono>
#include <string_view>
#include <thread>

#include "platform/fs.h"
#include "platform/path.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/utf8.h"
#else
#include <spawn.h>
#include <sys/wait.h>
// The child inherits this process's environment through it.
extern char** environ;
#endif

namespace qpd {
namespace {

// Makes the certificate (self-signed, or issued by a throw-away authority
// whose certificate is neither sent nor trusted anywhere) and serves until
// the stop file appears or its directory goes (at most two minutes). The
// port is published by a rename, so it is never read half-written.
constexpr std::string_view serverScript = R"py(
import os, socket, ssl, subprocess, sys, time
d, signer = sys.argv[1], sys.argv[2]
def path(name):
    return os.path.join(d, name)
def openssl(*args):
    subprocess.run(["/usr/bin/openssl", *args], check=True, capture_output=True)
cert, key = path("cert.pem"), path("key.pem")
if signer == "self":
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
            "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert)
else:
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=qpd test CA",
            "-keyout", path("ca.key"), "-out", path("ca.pem"))
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", key,
            "-out", path("leaf.csr"))
    with open(path("ext.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", path("leaf.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
            "-CAcreateserial", "-days", "1", "-extfile", path("ext.cnf"), "-out", cert)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
srv = socket.create_server(("127.0.0.1", 0))
srv.settimeout(0.2)
with open(path("port.tmp"), "w") as f:
    f.write(str(srv.getsockname()[1]))
os.replace(path("port.tmp"), path("port"))
end = time.time() + 120
while time.time() < end and os.path.isdir(d) and not os.path.exists(path("stop")):
    try:
        conn, _ = srv.accept()
    except socket.timeout:
        continue
    conn.settimeout(5)
    try:
        with ctx.wrap_socket(conn, server_side=True) as tls:
            tls.recv(65536)
            tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
    except (OSError, ssl.SSLError):
        conn.close()
)py";

#ifdef _WIN32
// Under Wine the Linux host's programs are started by their Unix paths.
Error startPython(const std::string& script, const std::string& dir, const char* signer) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  // This is null on plain Windows, where kernel32 has no such export.
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unixName) return Error("the HTTPS test server needs the Linux host's python3 (Wine)");
  std::string args[2];
  const std::string* windowsPaths[2] = {&script, &dir};
  for (int i = 0; i < 2; i++) {
    // Each name is copied into args before its buffer goes back to the process heap.
    char* name = unixName(utf8::toWide(*windowsPaths[i]).c_str());
    if (!name) return Error("no Unix name for " + *windowsPaths[i]);
    args[i] = name;
    HeapFree(GetProcessHeap(), 0, name);
  }
  // The paths are quoted so spaces survive; the signer word never holds one.
  std::wstring command =
      utf8::toWide("/usr/bin/python3 \"" + args[0] + "\" \"" + args[1] + "\" " + signer);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into its command line, hence the mutable buffer.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return Error("CreateProcessW python3: error " + std::to_string(GetLastError()));
  }
  // Neither handle is needed: the process is never waited on here and ends on the stop file or its
  // time limit.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}
#else
Error startPython(const std::string& script, const std::string& dir, const char* signer) {
  std::string prog = "/usr/bin/python3";
  char* argv[] = {prog.data(), const_cast<char*>(script.c_str()), const_cast<char*>(dir.c_str()),
                  const_cast<char*>(signer), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number rather than setting errno.
  if (int rc = posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, environ); rc != 0) {
    return Error("posix_spawn python3: error " + std::to_string(rc));
  }
  // A helper reaps the server once it ends, so it leaves no zombie behind.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return {};
}
#endif

}  // namespace

SelfSignedHttps::SelfSignedHttps(Signer signer) {
  const std::string script = path::join(dir_.path(), "server.py");
  auto file = fs::File::createExclusive(script, 0644);
  if (!file.ok()) {
    startError_ = file.err;
    return;
  }
  if (Error err = file.value.write(serverScript)) {
    startError_ = err;
    return;
  }
  (void)file.value.close();
  // A set Error tests true, so a failed start ends the constructor here; unknownAuthority passes
  // ca, which the script treats like any word other than self.
  if ((startError_ = startPython(script, dir_.path(), signer == Signer::self ? "self" : "ca"))) {
    return;
  }

  // The port file is polled every 50 ms, about 1200 tries within the minute.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < giveUp) {
    // The script renames a complete file into place, so a file that reads successfully holds the
    // whole number.
    if (auto port = fs::readFile(path::join(dir_.path(), "port")); port.ok()) {
      port_ = static_cast<uint16_t>(std::stoi(port.value));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A server that starts later still ends by itself: the stop file, the removed directory or its
  // two-minute limit stops its loop.
  startError_ = Error("the HTTPS test server did not start within a minute");
}

SelfSignedHttps::~SelfSignedHttps() {
  // After this body dir_ is destroyed and removes the directory, which the script's loop also
  // watches.
  auto stop = fs::File::createExclusive(path::join(dir_.path(), "stop"), 0644);
  if (stop.ok()) (void)stop.value.close();
}

}  // namespace qpd
