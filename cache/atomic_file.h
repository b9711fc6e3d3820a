// Whole-file replacement: a reader of the target sees the complete old or the
// complete new content, never a partly written file.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace qpd {

// Creates missing parent directories (0755), writes the content to a fresh
// ".tmp-<random u32>" file beside the target (0600, created exclusively),
// applies the mode, closes it and renames it over the target. The temporary
// file is removed on every way out; each step's platform error is returned
// unchanged. No flush to stable storage is requested.
Error writeFileAtomic(const std::string& target, std::string_view content, unsigned mode);

}  // namespace qpd
