/*
 * Splits the legacy-name setting into names and builds the set of entry names to remove. splitList
 * walks from comma to comma over the view, and dropSet seeds its set with the add-in name before
 * adding legacy names.
 */
#include "addin/drop_set.h"

#include "platform/text.h"

namespace qpd {

std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // When no comma is left, comma is npos, so comma - start wraps to a huge count and substr
    // clamps it to the rest of the text. For "a,b" with start 2 this takes "b".
    const std::string_view piece = text::trimSpace(text.substr(start, comma - start));
    if (!piece.empty()) items.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

std::set<std::string> dropSet(const std::string& name, const std::vector<std::string>& legacy) {
  // The name goes in unconditionally, even when empty, so entries without a name attribute match
  // an empty add-in name.
  std::set<std::string> drop{name};
  for (const std::string& item : legacy) {
    if (!item.empty()) drop.insert(item);
  }
  return drop;
}

}  // namespace qpd
