/*
 * Checks that an empty Error is success and prints "<nil>", that wrapping joins context and cause
 * with a full-width colon while keeping the cause and its kind reachable, and that Result holds
 * either a value or an error.
 */
#include "platform/error.h"

#include <gtest/gtest.h>

namespace qpd {
namespace {

TEST(Error, EmptyMeansSuccessAndPrintsNil) {
  Error ok;
  EXPECT_FALSE(ok);
  EXPECT_EQ(ok.message(), "<nil>");
  EXPECT_EQ(ok.cause(), nullptr);
}

TEST(Error, WrapPrintsContextFullWidthColonAndCause) {
  Error inner("open x: no such file", ErrorKind::notFound);
  Error outer = Error::wrap("拉取 version.json", inner);
  EXPECT_TRUE(outer);
  EXPECT_EQ(outer.message(), "拉取 version.json：open x: no such file");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "open x: no such file");
  EXPECT_TRUE(outer.is(ErrorKind::notFound));
  // A plain Error defaults to the generic kind, so is(notFound) is false.
  EXPECT_FALSE(Error("plain").is(ErrorKind::notFound));
}

TEST(Result, HoldsValueOrError) {
  Result<int> good = 7;
  EXPECT_TRUE(good.ok());
  EXPECT_EQ(good.value, 7);
  Result<int> bad = Error("boom");
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.err.message(), "boom");
}

}  // namespace
}  // namespace qpd
