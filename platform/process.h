// The process's own surroundings: its arguments, environment and standard
// streams. On Windows the arguments and environment are read as UTF-16 and
// handed on as UTF-8; console output is written as UTF-8 bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qpd::process {

// The command-line arguments after the program path, as UTF-8.
std::vector<std::string> arguments(int argc, char** argv);

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> getEnv(const std::string& name);

// The platform's per-user cache directory (%LocalAppData% on Windows,
// $XDG_CACHE_HOME or $HOME/.cache elsewhere); empty when it cannot be named.
std::string userCacheDir();

// Makes a write to a pipe or socket whose reader has gone fail with an error
// instead of ending the process (POSIX raises SIGPIPE by default), so output
// nobody reads never changes what the program does or its exit status.
void ignoreBrokenPipes();

// Writes the bytes to standard output or error unbuffered; false when the
// stream is missing or the write failed.
bool writeStdout(std::string_view bytes);
bool writeStderr(std::string_view bytes);

// Lets a server hold as many sockets as the system allows: raises the soft
// limit on open files to the hard limit where there is one (POSIX); nothing
// to do on Windows.
void raiseOpenFileLimit();

// For a server whose every request holds a file's bytes for a moment: freed
// heap memory, up to 16 MiB, stays with the process instead of going back to
// the system after each burst, and blocks under 1 MiB come from the heap
// rather than from a mapping of their own; otherwise the next requests fault
// the same pages in again (64 connections asking for 256 KB files had a
// third of the throughput with 2 MiB). Tunes glibc's allocator; nothing to do
// elsewhere.
void keepFreedHeap();

}  // namespace qpd::process
