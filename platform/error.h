// Errors are values: an empty Error means success. A wrapping error prints
// its own context, a full-width colon and its cause, and keeps the cause
// reachable so callers can still ask what went wrong underneath.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace qpd {

enum class ErrorKind {
  generic,
  notFound,  // the file, or a directory on its path, does not exist
  exists,    // an exclusive creation found the name taken
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::generic);

  // context + "：" + cause.message(); the cause stays reachable through cause().
  static Error wrap(std::string context, Error cause);

  explicit operator bool() const { return rep_ != nullptr; }
  // The whole text, "<nil>" for success (the default text of a missing error).
  const std::string& message() const;
  const Error* cause() const;
  // True when this error or any cause it wraps has the given kind.
  bool is(ErrorKind kind) const;

 private:
  struct Rep {
    std::string message;
    ErrorKind kind;
    std::shared_ptr<const Error> cause;
  };
  std::shared_ptr<const Rep> rep_;
};

// A value or the error that kept it from being made.
template <class T>
struct Result {
  T value{};
  Error err;

  Result() = default;
  Result(T v) : value(std::move(v)) {}    // NOLINT: implicit on purpose
  Result(Error e) : err(std::move(e)) {}  // NOLINT
  bool ok() const { return !err; }
};

}  // namespace qpd
