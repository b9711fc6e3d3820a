// The user information of a URL ("user:password@" before its host). The
// upstream is read without credentials: none is ever sent, and a password
// an administrator wrote into the URL is never shown.
#pragma once

#include <string>
#include <string_view>

namespace qpd {

// The URL without its user information, for sending.
std::string withoutUserInfo(std::string_view url);

// The URL with its password, when it has one, shown as "xxxxx": for the log
// and the health reply.
std::string withRedactedPassword(std::string_view url);

}  // namespace qpd
