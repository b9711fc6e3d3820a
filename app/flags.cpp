/*
 * Parses command-line options into variables the caller owns. parse first writes every default
 * into its target, then walks the arguments and takes each value after "=" or from the next
 * argument. Integer values go through parseInt64, which strips one sign, reads the magnitude with
 * parseMagnitude and checks it against the int64 range. Every error passes through fail, which
 * writes the message and the usage to errOut_ before returning it.
 */
#include "app/flags.h"

#include <limits>
#include <utility>

#include "platform/process.h"
#include "platform/text.h"

namespace qpd {
namespace {

enum class IntResult { ok, syntax, range };

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Underscores may only separate digits, or a base prefix from a digit.
bool underscoresOk(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  size_t i = 0;
  bool hex = false;
  // The prefix is skipped here for any string of two or more bytes, so "0x_" reaches the
  // underscore with saw already '0' and fails only because it ends on '_'.
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    // Hex letters count as digits only after a 0x prefix, so "0x1_F" passes while "1_e" fails.
    if (isDigit(c) || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// The magnitude of an unsigned number in the notation of option values: a
// "0x", "0o" or "0b" prefix (any case) or a bare leading "0" picks the base,
// digits may be separated by single underscores.
IntResult parseMagnitude(std::string_view s, uint64_t& out) {
  if (s.empty()) return IntResult::syntax;
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    // The prefix letter is only looked for when a digit can follow it, so "0x" falls back to octal
    // with "x" left, which fails as digit 33; "08" fails the same way, and "00" reads as octal 0.
    const char p = s.size() >= 3 ? lower(s[1]) : '\0';
    base = p == 'b' ? 2 : p == 'o' ? 8 : p == 'x' ? 16 : 8;
    s.remove_prefix(p == 'b' || p == 'o' || p == 'x' ? 2 : 1);
  }
  constexpr uint64_t maxValue = std::numeric_limits<uint64_t>::max();
  const uint64_t cutoff = maxValue / base + 1;  // the smallest n with n * base overflowing
  bool underscores = false;
  uint64_t n = 0;
  for (const char c : s) {
    unsigned d = 0;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (isDigit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return IntResult::syntax;
    }
    if (d >= base) return IntResult::syntax;
    // For base 10 the cutoff is 1844674407370955162; reaching it before multiplying means n * 10
    // would pass 2^64 - 1.
    if (n >= cutoff) return IntResult::range;
    n *= base;
    const uint64_t next = n + d;
    if (next < n) return IntResult::range;
    n = next;
  }
  // Underscore placement is checked on the whole text, prefix included, and only once all digits
  // have been accepted.
  if (underscores && !underscoresOk(whole)) return IntResult::syntax;
  out = n;
  return IntResult::ok;
}

IntResult parseInt64(std::string_view s, int64_t& out) {
  if (s.empty()) return IntResult::syntax;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  const IntResult r = parseMagnitude(s, magnitude);
  if (r != IntResult::ok) return r;
  constexpr uint64_t limit = uint64_t{1} << 63;
  // Negative values may reach 2^63 and positive ones stop one below: "9223372036854775808" is out
  // of range, while "-9223372036854775808" gives INT64_MIN.
  if (negative ? magnitude > limit : magnitude >= limit) return IntResult::range;
  // Negating in unsigned arithmetic also covers -2^63.
  out = static_cast<int64_t>(negative ? ~magnitude + 1 : magnitude);
  return IntResult::ok;
}

}  // namespace

FlagSet::FlagSet(std::string name, Writer errOut)
    : name_(std::move(name)), errOut_(std::move(errOut)) {
  if (!errOut_) errOut_ = [](std::string_view s) { (void)process::writeStderr(s); };
}

void FlagSet::addString(const std::string& name, std::string* target, std::string defaultValue,
                        std::string usage) {
  Option o;
  o.text = target;
  o.defaultText = std::move(defaultValue);
  o.usage = std::move(usage);
  options_[name] = std::move(o);
}

void FlagSet::addInt(const std::string& name, int64_t* target, int64_t defaultValue,
                     std::string usage) {
  Option o;
  o.isInt = true;
  o.number = target;
  o.defaultNumber = defaultValue;
  o.usage = std::move(usage);
  options_[name] = std::move(o);
}

Error FlagSet::fail(std::string message) {
  errOut_(message + "\n");
  errOut_(usage());
  return Error(std::move(message));
}

Error FlagSet::parse(const std::vector<std::string>& args) {
  // Resetting first means values from an earlier parse never survive into this one.
  for (auto& [name, o] : options_) {
    if (o.isInt) {
      *o.number = o.defaultNumber;
    } else {
      *o.text = o.defaultText;
    }
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-", an empty argument or any word without a dash ends parsing without error, and the
    // arguments from there on are ignored.
    if (arg.size() < 2 || arg[0] != '-') break;
    const size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends the options and is consumed
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + arg);
    }
    std::string value;
    bool hasValue = false;
    // Only the first '=' splits, so "-log=a=b" sets log to "a=b".
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    const auto it = options_.find(name);
    if (it == options_.end()) {
      // Help is recognised only when no option has that name, and also with a value attached, as
      // in "-h=1".
      if (name == "h" || name == "help") {
        errOut_(usage());
        return Error("flag: help requested");
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (!hasValue) {
      // The next argument is taken whatever it looks like, even "-port" or "--".
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      value = args[++i];
    }
    Option& o = it->second;
    if (!o.isInt) {
      *o.text = std::move(value);
      continue;
    }
    // parseInt64 writes the target only on success, so a rejected value leaves the default in
    // place.
    const IntResult r = parseInt64(value, *o.number);
    if (r != IntResult::ok) {
      return fail("invalid value " + text::quote(value) + " for flag -" + name + ": " +
                  (r == IntResult::syntax ? "parse error" : "value out of range"));
    }
  }
  return Error();
}

std::string FlagSet::usage() const {
  std::string out = "Usage of " + name_ + ":\n";
  for (const auto& [name, o] : options_) {
    out += "  -" + name + (o.isInt ? " int" : " string") + "\n    \t" + o.usage;
    if (o.isInt && o.defaultNumber != 0) {
      out += " (default " + std::to_string(o.defaultNumber) + ")";
    } else if (!o.isInt && !o.defaultText.empty()) {
      out += " (default " + text::quote(o.defaultText) + ")";
    }
    out += "\n";
  }
  return out;
}

}  // namespace qpd
