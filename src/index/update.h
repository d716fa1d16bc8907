// Insertion and deletion of NTX index entries (pages come and go through free_list.h).
#pragma once

#include <cstdint>

struct NtxIndex;

// key: `length` bytes taken unchanged, zero bytes included (a key computed from a record is
// key size bytes, and a C field that other programs pad with zero bytes keeps them); a shorter
// key is padded with spaces, bytes beyond the key size are ignored. 0; 211 for a unique index
// that already holds the key; -236; -242 (a shared index without the update lock and without
// automatic locking); or an error.
[[nodiscard]] int32_t NtxAddKey(int32_t engineHandle, const char* key, uint32_t length,
                                uint32_t recno);
// key as for NtxAddKey. 0; 203 when no entry follows the deleted one; 204 when the entry is not
// in the index; 202 when the index is empty; -236; -242; or an error.
[[nodiscard]] int32_t NtxDeleteKey(int32_t engineHandle, const char* key, uint32_t length,
                                   uint32_t recno);
// The same for a key given as a zero-terminated text: its bytes before the terminator (at most
// key size), padded with spaces; on an index that compares bytes, key size bytes.
[[nodiscard]] int32_t NtxAddKey(int32_t engineHandle, const char* text, uint32_t recno);
[[nodiscard]] int32_t NtxDeleteKey(int32_t engineHandle, const char* text, uint32_t recno);
