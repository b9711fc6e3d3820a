/*
 * Errors share one immutable record through a shared pointer, so copies are cheap; wrap builds a
 * new record holding the joined text and the cause, and is walks that chain of causes.
 */
#include "platform/error.h"

namespace qpd {

Error::Error(std::string message, ErrorKind kind)
    : rep_(std::make_shared<Rep>(Rep{std::move(message), kind, nullptr})) {}

Error Error::wrap(std::string context, Error cause) {
  Error e;
  std::string text = std::move(context) + "：" + cause.message();
  e.rep_ = std::make_shared<Rep>(
      Rep{std::move(text), ErrorKind::generic, std::make_shared<const Error>(std::move(cause))});
  return e;
}

const std::string& Error::message() const {
  // Never destroyed: threads may still describe errors while the process exits.
  static const std::string& nil = *new std::string("<nil>");
  return rep_ ? rep_->message : nil;
}

const Error* Error::cause() const {
  return rep_ ? rep_->cause.get() : nullptr;
}

bool Error::is(ErrorKind kind) const {
  // The *e test stops at an empty cause, whose record is null, before rep_ is read.
  for (const Error* e = this; e && *e; e = e->cause()) {
    if (e->rep_->kind == kind) return true;
  }
  return false;
}

}  // namespace qpd
