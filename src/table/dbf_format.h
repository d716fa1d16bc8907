// DBF file layout: the one codec of the 32-byte table header and the 32-byte field descriptor.
//
// A DBF file (all integers little-endian):
//
//   OFFSET          SIZE              CONTENT
//   0               32                header (below)
//   32              32 x n            n field descriptors, in record order
//   32 + 32n        1                 0x0D, end of descriptors
//   header length   record length x   records; byte 0 of a record is the deletion flag
//                   record count      (' ' active, anything else deleted), the fields follow
//                                     without separators
//   after the last  1                 0x1A, end-of-file marker
//
// Header:
//   OFFSET  SIZE  FIELD
//   0       1     version: 0x03, or 0x83 when the table has a memo (M) field
//   1       1     year of last update (year - 1900, or year mod 100 under ZEROY2K)
//   2       1     month of last update, 1-12
//   3       1     day of last update, 1-31
//   4       4     record count (unsigned 32-bit; the engine treats it as signed)
//   8       2     header length: 32 x (n + 1) + 1 when the engine writes it
//   10      2     record length: 1 + the sum of the field lengths
//   12      2     reserved
//   14      1     transaction flag
//   15      1     encryption flag
//   16      12    reserved
//   28      1     production-index flag
//   29      3     reserved
//
// Field descriptor:
//   OFFSET  SIZE  FIELD
//   0       11    name, padded with 0 bytes: upper case as created here; other writers may
//                 store lower case or bytes above 0x7F (a name in a double-byte code page).
//                 A table keeps those bytes as the field's stored name beside the upper-cased
//                 name it finds fields by.
//   11      1     type letter: C, N, D, L, M (F is read, never created)
//   12      4     0 on creation; ignored on reading
//   16      1     field length, low byte
//   17      1     decimals; for a C field the high byte of the length instead
//   18      14    0 on creation; ignored on reading
//
// Reserved header bytes read from a file are kept and written back unchanged, so that bytes
// another program keeps there (a code-page mark, for example) survive our updates.
#pragma once

#include <cstdint>

constexpr uint32_t kDbfHeaderSize = 32;
constexpr uint32_t kDbfDescriptorSize = 32;
constexpr uint32_t kDbfNameSize = 11;
constexpr uint8_t kDbfDescriptorEnd = 0x0D;
constexpr uint8_t kDbfEndOfFile = 0x1A;
constexpr uint8_t kDbfVersionPlain = 0x03;
constexpr uint8_t kDbfVersionMemoBit = 0x80;
constexpr uint8_t kDbfVersionMemo = kDbfVersionPlain | kDbfVersionMemoBit;  // 0x83
constexpr uint8_t kDbfActive = ' ';
constexpr uint8_t kDbfDeleted = '*';

// Header and descriptor sizes from their named parts.
static_assert(kDbfHeaderSize == 1 + 3 + 4 + 2 + 2 + 2 + 1 + 1 + 12 + 1 + 3);
static_assert(kDbfDescriptorSize == kDbfNameSize + 1 + 4 + 1 + 1 + 14);

struct DbfHeader {
  uint8_t version = kDbfVersionPlain;
  uint8_t year = 0;   // stored year byte
  uint8_t month = 0;
  uint8_t day = 0;
  uint32_t recordCount = 0;
  uint16_t headerLength = 0;
  uint16_t recordLength = 0;
  uint8_t transaction = 0;
  uint8_t encryption = 0;
  uint8_t productionIndex = 0;
  uint8_t raw[kDbfHeaderSize] = {};  // the bytes as last read or written (reserved areas kept)
};

struct DbfDescriptor {
  char name[kDbfNameSize + 1] = {};  // NUL-terminated
  char type = 0;
  uint8_t lengthLow = 0;  // byte 16
  uint8_t byte17 = 0;     // decimals, or the length's high byte for C
};

void EncodeDbfHeader(const DbfHeader& header, uint8_t out[kDbfHeaderSize]);
DbfHeader DecodeDbfHeader(const uint8_t in[kDbfHeaderSize]);

// Writes a descriptor into a zeroed 32-byte area: name, type letter, bytes 16 and 17.
void EncodeDbfDescriptor(const DbfDescriptor& descriptor, uint8_t out[kDbfDescriptorSize]);
// Reads name (up to the first 0 byte, at most 11 characters), type letter, bytes 16 and 17.
DbfDescriptor DecodeDbfDescriptor(const uint8_t in[kDbfDescriptorSize]);
