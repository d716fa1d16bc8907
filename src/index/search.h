// Search and navigation of an NTX index: the tree descent, the seeks and the moves.
#pragma once

#include <cstdint>

struct NtxIndex;

enum SeekMode : int32_t {
  kSeekPrefix = 1,
  kSeekEntry = 2,
  kSeekBefore = 11,
  kSeekAtOrBefore = 12,
  kSeekEqual = 13,
  kSeekAtOrAfter = 14,
  kSeekAfter = 15,
};

enum MoveCode : int32_t {
  kMoveFirst = 0x20,
  kMoveLast = 0x30,
  kMoveNext = 0x40,
  kMovePrevious = 0x50,
};

// Every key buffer of these calls holds at least key size + 1 bytes.

// in: the search key, its first `length` bytes (at most key size) taken unchanged, zero bytes
// included (and *recno for kSeekEntry); kSeekEntry, kSeekAtOrBefore, kSeekEqual and
// kSeekAtOrAfter pad a shorter key with spaces and compare whole keys, the other modes compare
// `length` bytes. out: the delivered key (key size bytes and terminator) and record number.
// 0, 202, 203, 204 or an error.
[[nodiscard]] int32_t NtxSeek(int32_t engineHandle, char* key, uint32_t length, uint32_t* recno,
                              int32_t mode);
// The same for a zero-terminated search text: its bytes before the terminator (at most key
// size); on an index that compares bytes, key size bytes.
[[nodiscard]] int32_t NtxSeek(int32_t engineHandle, char* text, uint32_t* recno, int32_t mode);
// out: key (key size bytes and terminator) and record number.
[[nodiscard]] int32_t NtxMove(int32_t engineHandle, char* key, uint32_t* recno, int32_t moveCode);
[[nodiscard]] int32_t NtxFirst(int32_t engineHandle, char* key, uint32_t* recno);
[[nodiscard]] int32_t NtxLast(int32_t engineHandle, char* key, uint32_t* recno);
[[nodiscard]] int32_t NtxNext(int32_t engineHandle, char* key, uint32_t* recno);
[[nodiscard]] int32_t NtxPrevious(int32_t engineHandle, char* key, uint32_t* recno);

// The descent shared by seeks, insertion and deletion, on a selected index. key: in the search
// text (zero-terminated unless the binary-compare flag is set, key size + 1 bytes); out the
// entry stopped on. Statuses 0, 100, 202, 204, or an error.
[[nodiscard]] int32_t TreeSearch(NtxIndex& index, uint8_t* key, uint32_t* recno, int32_t mode);
// The same comparing the first compareLength bytes (1 to key size) of the search key in every
// mode: an insertion compares whole keys, which may hold zero bytes.
[[nodiscard]] int32_t TreeSearchOver(NtxIndex& index, uint8_t* key, uint32_t* recno, int32_t mode,
                                     uint32_t compareLength);

// Primitive moves on a selected index; each delivers the entry reached into key (key size bytes
// and terminator) and recno when they are not null.
[[nodiscard]] int32_t MoveFirst(NtxIndex& index, uint8_t* key, uint32_t* recno);
[[nodiscard]] int32_t MoveLast(NtxIndex& index, uint8_t* key, uint32_t* recno);
[[nodiscard]] int32_t MoveNext(NtxIndex& index, uint8_t* key, uint32_t* recno);
[[nodiscard]] int32_t MovePrevious(NtxIndex& index, uint8_t* key, uint32_t* recno);
