// The add-in's names: the comma-separated list of former (legacy) names and
// the set of names whose entries the add-in commands remove from WPS's files.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qpd {

// The pieces of text between commas, trimmed of Unicode white space, empty
// pieces left out, in input order; duplicates stay.
std::vector<std::string> splitList(std::string_view text);

// The add-in name (kept even when empty) and every non-empty legacy name.
// Membership is exact and case-sensitive.
std::set<std::string> dropSet(const std::string& name, const std::vector<std::string>& legacy);

}  // namespace qpd
