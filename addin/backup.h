// Time-stamped copies of WPS files that are about to be replaced or that
// could not be read, kept beside the original.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace qpd {

// path + ".bak-YYYYMMDD-hhmmss" from the local clock at `when` (now when not
// given). A second backup within the same second takes the same name.
std::string backupPath(const std::string& path, std::chrono::system_clock::time_point when =
                                                    std::chrono::system_clock::now());

// Writes the bytes to the backup path of `path` (mode 0644). The backup is a
// courtesy: a failed write is ignored and must not stop the caller.
void writeBackup(const std::string& path, std::string_view bytes);

}  // namespace qpd
