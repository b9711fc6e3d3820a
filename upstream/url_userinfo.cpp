#include "upstream/url_userinfo.h"

namespace qpd {
namespace {

// Where the user information lies: from the end of "scheme://" to its last
// "@" before the authority ends. Empty (npos) when there is none.
struct UserInfo {
  size_t begin = std::string_view::npos;
  size_t end = std::string_view::npos;  // the position of the "@"
};

UserInfo findUserInfo(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  const size_t begin = scheme + 3;
  const size_t authorityEnd = url.find_first_of("/?#", begin);
  const std::string_view authority = url.substr(begin, authorityEnd - begin);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {};
  return {begin, begin + at};
}

}  // namespace

std::string withoutUserInfo(std::string_view url) {
  const UserInfo info = findUserInfo(url);
  if (info.begin == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, info.begin)) + std::string(url.substr(info.end + 1));
}

std::string withRedactedPassword(std::string_view url) {
  const UserInfo info = findUserInfo(url);
  if (info.begin == std::string_view::npos) return std::string(url);
  const size_t colon = url.substr(info.begin, info.end - info.begin).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, info.begin + colon + 1)) + "xxxxx" +
         std::string(url.substr(info.end));
}

}  // namespace qpd
