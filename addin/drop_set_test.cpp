/*
 * Table tests for splitList's trimming, order and kept duplicates, and for dropSet's removal of
 * duplicates and its case-sensitive membership.
 */
#include "addin/drop_set.h"

#include <gtest/gtest.h>

namespace qpd {
namespace {

struct SplitCase {
  std::string text;
  std::vector<std::string> want;
};

TEST(SplitList, TrimsAndDropsEmptyPiecesInOrder) {
  const std::vector<SplitCase> cases = {
      {"morvane,morvane2", {"morvane", "morvane2"}},
      {"", {}},
      {",", {}},
      {" , ,\t", {}},
      {" a , b,,c, ", {"a", "b", "c"}},
      {"a,a,A", {"a", "a", "A"}},
      {"\u3000旧名\u00a0,\n x y \r", {"旧名", "x y"}},
      {"b,a", {"b", "a"}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(splitList(c.text), c.want) << c.text;
}

TEST(DropSet, HoldsTheNameAndEveryNonEmptyLegacyName) {
  EXPECT_EQ(dropSet("morvanewps", {"morvane", "morvane2", "morvane"}),
            (std::set<std::string>{"morvanewps", "morvane", "morvane2"}));
  // An empty add-in name still makes a one-element set.
  EXPECT_EQ(dropSet("", {}), (std::set<std::string>{""}));
  // Empty legacy names are left out, and "X" stays apart from "x".
  EXPECT_EQ(dropSet("x", {"", "X"}), (std::set<std::string>{"x", "X"}));
}

}  // namespace
}  // namespace qpd
