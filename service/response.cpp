/*
 * Builds replies and turns their header block into text. Fields keep the order in which they were
 * first set. appendHead writes the status line, those fields with canonical names and cleaned
 * values, then Date, then Content-Length from the body, then Connection where version and
 * keepAlive call for it. protocolError gives the plain-text closing reply.
 */
#include "service/response.h"

#include <boost/beast/http/status.hpp>
#include <chrono>
#include <cstdio>

namespace qpd {
namespace {

// Only ASCII letters are folded; every other byte must match exactly.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void appendCanonicalName(std::string& out, std::string_view name) {
  const size_t start = out.size();
  out += name;
  bool upper = true;
  // Only the newly appended part is changed. upper is true at the start and after each "-", so
  // "X-QuorBell-Cache" becomes "X-Quorbell-Cache".
  for (size_t i = start; i < out.size(); i++) {
    char& c = out[i];
    if (upper && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    upper = c == '-';
  }
}

void appendCleanValue(std::string& out, std::string_view value) {
  // Line breaks turn into spaces first, so they are trimmed like spaces.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  // Trimming runs on the raw value, so CR and LF at either end are dropped rather than turned into
  // spaces: "\r\n  one\ntwo \r\n" gives "one two".
  size_t begin = 0, end = value.size();
  while (begin < end && blank(value[begin])) begin++;
  while (end > begin && blank(value[end - 1])) end--;
  const size_t start = out.size();
  out += value.substr(begin, end - begin);  // appended whole: it is on every reply's path
  for (size_t i = start; i < out.size(); i++) {
    // Inner breaks become spaces so a value cannot end its field line: "/a\r\nSet-Cookie: x=1"
    // gives "/a  Set-Cookie: x=1".
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  }
}

void appendField(std::string& out, std::string_view name, std::string_view value) {
  appendCanonicalName(out, name);
  out += ": ";
  appendCleanValue(out, value);
  out += "\r\n";
}

// "Mon, 02 Jan 2006 15:04:05 GMT", formatted once per second per thread.
std::string_view httpDate() {
  using namespace std::chrono;
  struct Cache {
    sys_seconds second{};
    char text[32] = {};
    size_t size = 0;
  };
  // Each thread has its own cache, so it needs no lock; the text is formatted again only when the
  // second changes.
  thread_local Cache cache;
  const auto now = floor<seconds>(system_clock::now());
  // A size of 0 forces the first format even when now equals the zero-initialised second.
  if (now != cache.second || cache.size == 0) {
    static constexpr const char* dayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    // c_encoding counts Sunday as 0, which matches dayNames. Months run from 1, so one is
    // subtracted to index monthNames.
    const int n = std::snprintf(
        cache.text, sizeof cache.text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
        dayNames[weekday{day}.c_encoding()], unsigned(date.day()),
        monthNames[unsigned(date.month()) - 1], int(date.year()), int(time.hours().count()),
        int(time.minutes().count()), int(time.seconds().count()));
    // A negative snprintf result gives an empty date rather than a bogus length.
    cache.size = n > 0 ? size_t(n) : 0;
    cache.second = now;
  }
  return {cache.text, cache.size};
}

std::string_view reasonPhrase(unsigned status) {
  return boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(status));
}

}  // namespace

void Response::set(std::string_view name, std::string value) {
  for (auto& f : fields_) {
    // A match is replaced in place, so the field keeps its position and the spelling of the name
    // it was first set with.
    if (equalsIgnoreCase(f.name, name)) {
      f.value = std::move(value);
      return;
    }
  }
  fields_.push_back({name, std::move(value)});
}

const std::string* Response::get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (equalsIgnoreCase(f.name, name)) return &f.value;
  }
  return nullptr;
}

Response protocolError(unsigned status, std::string_view detail) {
  Response res;
  res.status = status;
  res.set("Content-Type", "text/plain; charset=utf-8");
  // For 431 with no detail, the body is "431 Request Header Fields Too Large".
  res.body = std::to_string(status);
  res.body += ' ';
  res.body += reasonPhrase(status);
  if (!detail.empty()) {
    res.body += ": ";
    res.body += detail;
  }
  res.close = true;
  return res;
}

void appendHead(std::string& out, const Response& res, unsigned version, bool keepAlive) {
  // Any version other than 10 is answered as HTTP/1.1.
  out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(res.status);
  out += ' ';
  out += reasonPhrase(res.status);
  out += "\r\n";
  for (const auto& f : res.fields()) appendField(out, f.name, f.value);
  // Date and Content-Length come after the handler's fields and are never stored among them.
  appendField(out, "Date", httpDate());
  appendField(out, "Content-Length", std::to_string(res.body.size()));
  // HTTP/1.1 keeps a connection unless told otherwise, HTTP/1.0 closes it
  // unless told otherwise.
  if (version >= 11 && !keepAlive) appendField(out, "Connection", "close");
  if (version == 10 && keepAlive) appendField(out, "Connection", "keep-alive");
  out += "\r\n";
}

}  // namespace qpd
