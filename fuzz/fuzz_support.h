// Shared by the file-reader fuzz targets: a per-process scratch directory (tmpfs when there is
// one) into which each input is written as a file before the engine opens it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "table/engine_state.h"

namespace fuzz {

inline const std::string& ScratchDir() {
  static const std::string dir = [] {
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base)) base = std::filesystem::temp_directory_path();
    std::filesystem::path path = base / ("q71fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    return path.string();
  }();
  return dir;
}

inline std::string ScratchFile(const char* name) { return ScratchDir() + "/" + name; }

inline bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && ok;
}

inline void StartEngineOnce() {
  static const bool started = [] {
    if (EngineStartup(255, 15) != 0) std::abort();
    return true;
  }();
  (void)started;
}

}  // namespace fuzz
