// A fresh temporary directory per test, removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

class TestDir {
 public:
  TestDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "q71test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    path_ = made ? made : "";
  }
  ~TestDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The reference files of another Clipper-compatible system, or "" when they are not beside
// this checkout (the caller then skips with GTEST_SKIP naming where it looked).
inline std::string FixturesDir() {
  std::filesystem::path dir(Q71_FIXTURES_DIR);
  return std::filesystem::exists(dir / "expected.txt") ? dir.string() : std::string();
}
