// Insertion and deletion of NTX index entries (pages come and go through free_list.h).
#pragma once

#include <cstdint>

struct NtxIndex;

// key: key size bytes, or a shorter zero-terminated text that is padded with spaces (unless
// the binary-compare flag is set). 0; 211 for a unique index that already holds the key;
// -236; -242 (a shared index without the update lock and without automatic locking); or an
// error.
[[nodiscard]] int32_t NtxAddKey(int32_t engineHandle, const char* key, uint32_t recno);
// key as for NtxAddKey. 0; 203 when no entry follows the deleted one; 204 when the entry is not
// in the index; 202 when the index is empty; -236; -242; or an error.
[[nodiscard]] int32_t NtxDeleteKey(int32_t engineHandle, const char* key, uint32_t recno);
