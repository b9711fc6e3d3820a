// The per-platform steps that the shared parts of fs.cpp are built from.
#pragma once

#include <string>

#include "platform/error.h"

namespace qpd::fs::detail {

// Creates one directory whose parent exists.
Error makeDir(const std::string& path, unsigned mode);

// True when the path itself is a directory; a link is not followed.
Result<bool> isRealDir(const std::string& path);

}  // namespace qpd::fs::detail
