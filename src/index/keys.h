// Key comparison and numeric keys of the NTX index engine.
#pragma once

#include <cstdint>

struct NtxIndex;

// The process-wide collation choice: on, keys are compared with the host's OEM collation, else
// with its ANSI collation. The driver sets it before every index operation from the file's OEM
// attribute. Off at start.
void SetOemCollation(bool on);
bool OemCollation();

// Compares n bytes of a search key with a stored key: negative, 0 or positive. With `binary`
// a plain byte comparison; else the host's collation selected by OemCollation(). With
// `descending` the sign is inverted (equality stays 0).
int CollateKeys(const void* searchKey, const void* storedKey, uint32_t n, bool binary,
                bool descending);
// The same with the index's binary-compare and descending settings.
int CompareKeys(const NtxIndex& index, const void* searchKey, const void* storedKey, uint32_t n);
// The length of a key given as a zero-terminated text: the bytes before the terminator (at most
// key size), or the whole key size on an index that compares bytes (its keys are always whole).
uint32_t TextKeyLength(const NtxIndex& index, const char* text);

// Encodes a number as a key of `keySize` characters with `decimals` decimals (the rounding and
// mirroring rules of numeric keys). Writes keySize characters and a terminator (keySize + 1
// bytes). 0, or the status 206 when the rounded number does not fit the key; -212 for a key
// size outside 1..100 or decimals outside 0..17.
[[nodiscard]] int32_t NtxNumericKeyFor(char* key, double value, int32_t keySize, int32_t decimals);
// The same with the key size and decimals of an open index.
[[nodiscard]] int32_t NtxNumericKey(int32_t engineHandle, char* key, double value);

constexpr int32_t kStatusNumericOverflow = 206;  // the rounded number does not fit the key
