// A fresh directory for one test, removed with everything in it afterwards.
// It lies below QPD_TEST_TMP when that is set, else the system temp folder.
#pragma once

#include <string>

namespace qpd {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace qpd
