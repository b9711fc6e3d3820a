/*
 * Checks requestUrl on URLs that must come back with an exact encoded text, and on texts that must
 * be refused with an error starting with a given prefix.
 */
#include "upstream/request_url.h"

#include <gtest/gtest.h>

namespace qpd {
namespace {

TEST(RequestUrl, EncodesWhatMayNotStandAsItIs) {
  struct Case {
    std::string text, want;
  };
  // Dot segments and doubled slashes stay as written, existing escapes keep their case, other
  // bytes outside the allowed set become uppercase %XX, "?" and "/" stand as-is in the query, and
  // everything from "#" on is dropped.
  const Case cases[] = {
      {"http://h/wps/version.json", "http://h/wps/version.json"},
      {"http://h:8080/wps/", "http://h:8080/wps/"},
      {"http://h/wps//x", "http://h/wps//x"},
      {"http://h/wps/../x", "http://h/wps/../x"},
      {"http://h/wps/a b", "http://h/wps/a%20b"},
      {"http://h/wps/\xe6\x8f\x92\xe4\xbb\xb6.js", "http://h/wps/%E6%8F%92%E4%BB%B6.js"},
      {"http://h/wps/a%2Fb%e9", "http://h/wps/a%2Fb%e9"},
      {"http://h/wps/!$&'()*+,;=:@~-._", "http://h/wps/!$&'()*+,;=:@~-._"},
      {"http://h/wps/[]{}|\\^`\"<>", "http://h/wps/%5B%5D%7B%7D%7C%5C%5E%60%22%3C%3E"},
      {"http://h/wps/\x01\x7f", "http://h/wps/%01%7F"},
      {"http://h/wps/a?x=1 2&y=?/", "http://h/wps/a?x=1%202&y=?/"},
      {"http://h/wps/a?", "http://h/wps/a?"},
      {"http://h/wps/a#frag ment", "http://h/wps/a"},
      {"http://h/wps/a?q#f", "http://h/wps/a?q"},
      {"http://h?q", "http://h?q"},
  };
  for (const auto& c : cases) {
    auto got = requestUrl(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.err.message();
    EXPECT_EQ(got.value, c.want) << c.text;
  }
}

TEST(RequestUrl, RefusesWhatIsNoUrl) {
  struct Case {
    std::string text, wantPrefix;
  };
  // The first five are refused by the escape check, which scans the whole text before the fragment
  // is cut, so "a#%" still fails; the last three pass it and are refused by libcurl's parser,
  // whose wording is not pinned, so only the prefix is compared.
  const Case cases[] = {
      {"http://h/wps/a%zz", R"(parse "http://h/wps/a%zz": invalid URL escape "%zz")"},
      {"http://h/wps/a%4", R"(parse "http://h/wps/a%4": invalid URL escape "%4")"},
      {"http://h/wps/a%", R"(parse "http://h/wps/a%": invalid URL escape "%")"},
      {"http://h/wps/a?x=%g1", R"(parse "http://h/wps/a?x=%g1": invalid URL escape "%g1")"},
      {"http://h/wps/a#%", R"(parse "http://h/wps/a#%": invalid URL escape "%")"},
      {"/version.json", R"(parse "/version.json": )"},  // no base URL at all
      {"http://ex ample/x", R"(parse "http://ex ample/x": )"},
      {"http://h:99999/x", R"(parse "http://h:99999/x": )"},
  };
  for (const auto& c : cases) {
    auto got = requestUrl(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_TRUE(got.err.message().starts_with(c.wantPrefix)) << got.err.message();
  }
}

}  // namespace
}  // namespace qpd
