// A file path in a scratch folder shared by all inputs of one fuzz run, for
// the targets whose code under test works on files. The folder lies below
// QPD_TEST_TMP (scripts/fuzz.sh points it at RAM-backed storage) and is
// emptied for each input, so backups of earlier inputs do not pile up.
#pragma once

#include <string>

#include "platform/fs.h"
#include "platform/path.h"
#include "tests/support/temp_dir.h"

namespace qpd::fuzz {

// The path of `name` in the freshly emptied scratch folder.
inline std::string scratchFile(const std::string& name) {
  static const TempDir base;
  const std::string dir = path::join(base.path(), "input");
  (void)fs::removeAll(dir);
  (void)fs::makeDirs(dir, 0755);
  return path::join(dir, name);
}

}  // namespace qpd::fuzz
