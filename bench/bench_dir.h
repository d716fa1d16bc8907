// A temporary directory for a benchmark program's files, made on first use and removed with
// everything in it when the program ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

class BenchDir {
 public:
  BenchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "q71bench-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) std::abort();
    path_ = made;
  }
  ~BenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;

  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline BenchDir& Dir() {
  static BenchDir dir;
  return dir;
}
