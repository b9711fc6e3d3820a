#include "upstream/url_userinfo.h"

#include <gtest/gtest.h>

namespace qpd {
namespace {

TEST(UrlUserInfo, IsLeftOutForSendingAndItsPasswordHiddenForShowing) {
  struct Case {
    std::string url, sent, shown;
  };
  const Case cases[] = {
      {"https://addin.example/wps", "https://addin.example/wps", "https://addin.example/wps"},
      {"http://u:p@127.0.0.1:8080/wps", "http://127.0.0.1:8080/wps",
       "http://u:xxxxx@127.0.0.1:8080/wps"},
      {"http://us%20er:p%40ss@h/x", "http://h/x", "http://us%20er:xxxxx@h/x"},
      {"http://user@h/x", "http://h/x", "http://user@h/x"},
      {"http://a@b:c@h", "http://h", "http://a@b:xxxxx@h"},
      {"http://:@h/", "http://h/", "http://:xxxxx@h/"},
      // An "@" after the authority belongs to the path, query or fragment.
      {"http://h/p@q", "http://h/p@q", "http://h/p@q"},
      {"http://h?u:p@x", "http://h?u:p@x", "http://h?u:p@x"},
      {"http://h#u:p@x", "http://h#u:p@x", "http://h#u:p@x"},
      {"u:p@h/x", "u:p@h/x", "u:p@h/x"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(withoutUserInfo(c.url), c.sent) << c.url;
    EXPECT_EQ(withRedactedPassword(c.url), c.shown) << c.url;
  }
}

}  // namespace
}  // namespace qpd
