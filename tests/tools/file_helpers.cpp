#include "file_helpers.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void CopyFile(const std::string& from, const std::string& to) {
  WriteFileBytes(to, ReadFileBytes(from));
}

void CopyCut(const std::string& from, const std::string& to, size_t length) {
  WriteFileBytes(to, ReadFileBytes(from).substr(0, length));
}

void CopyAllFiles(const std::string& fromDir, const std::string& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(fromDir)) {
    if (entry.is_regular_file()) {
      CopyFile(entry.path().string(), dir + "/" + entry.path().filename().string());
    }
  }
}

std::string RandomBytes(size_t length, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}
