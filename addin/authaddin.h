// Clean-up of WPS's authaddin.json: the object under the top-level key "et"
// caches one entry per add-in and a "namelist" of the entries' keys. The
// clean-up removes the entries of the add-in's current and former names and
// brings "namelist" back in step with what remains.
#pragma once

#include <set>
#include <string>

#include "platform/error.h"

namespace qpd {

// Removes every entry of "et" whose "name" member is a string in drop (an
// entry without a string name counts as named ""), rebuilds "namelist", keeps
// the previous bytes in a time-stamped backup and replaces the file. A file
// that is missing, is not of the expected shape or holds no such entry is left
// as it is and counts as success; other read errors and a failed write are
// returned.
Error cleanAuthaddin(const std::string& path, const std::set<std::string>& drop);

}  // namespace qpd
