// Making test files from the reference files: copies, cuts and random bytes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
// Copies `from` to `to` (writable, whatever the source's permissions).
void CopyFile(const std::string& from, const std::string& to);
// The first `length` bytes of `from` written to `to`.
void CopyCut(const std::string& from, const std::string& to, size_t length);
// Copies every file of the reference directory into `dir`, so that a test's runs of the tool
// open private copies: other suites may hold the reference files open alone.
void CopyAllFiles(const std::string& fromDir, const std::string& dir);
// `length` bytes from a fixed-seed generator.
std::string RandomBytes(size_t length, uint32_t seed);

// A table of two fields, K C(10) and D D(8), written byte for byte: one record per (K, D) pair
// (each padded with blanks), then the end-of-file mark. The header counts `headerCount`
// records, or the records written when it is negative.
void WriteKeyDateTable(const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& records,
                       int64_t headerCount = -1);
