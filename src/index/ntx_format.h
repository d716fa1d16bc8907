// NTX index file layout: the header, the pages and their items. This file and ntx_format.cpp
// are the one codec for these bytes; everything else reaches them through the functions below.
//
// All integers are little-endian and encoded byte by byte.
//
// NtxHeader (file offset 0, one 1024-byte block; opening reads the first 284 bytes):
//   OFFSET WIDTH FIELD
//   0x000  2     signature: 6, or 7 for a descending tree (written at creation, never checked)
//   0x002  2     update counter (1 at creation, +1 at every rewrite of the live fields)
//   0x004  4     root page: file offset of the root (1024 at creation)
//   0x008  4     free-page list: file offset of the first free page, 0 when none
//   0x00C  2     item size = key size + 8
//   0x00E  2     key size, 1..100
//   0x010  2     decimals of a numeric key; of a character key over DESCEND, the decimals its
//                numbers are formatted with; else 0
//   0x012  2     maximum items per page (see NtxMaxItemsFor)
//   0x014  2     half page = maximum items / 2
//   0x016  256   key expression, zero-terminated, at most 255 characters
//   0x116  2     unique flag (any non-zero value counts)
//   0x118  2     descending flag (any non-zero value counts)
//   0x11A  1     binary-compare flag (creation writes a zero word here)
//   0x11C  740   zero at creation, never read
// Other writers may keep a condition text (FOR) at 0x11A instead: up to 255 characters,
// zero-terminated, in a 256-byte field (DecodeNtxCondition). Opening takes such a text for a
// condition, not for the flag (ReadNtxHeaderCondition).
// The live fields are the 10 bytes at 0x002: update counter, root page, free-page list.
//
// NtxPage (1024 bytes at a file offset that is a multiple of 1024, at least 1024), with
// m = maximum items and S = item size:
//   OFFSET            WIDTH      FIELD
//   0                 2          item count n, at most 90: written whole (both bytes, so a
//                                reused page loses its free-list link there); read by its low
//                                byte, as files of earlier writers may carry a stale high byte
//   2                 2*(m+1)    slot table: page-relative offsets of the item slots in key
//                                order; entries 0..n-1 the keys, entry n the right-most link
//                                item, n+1..m free slots. Always a permutation of the slots.
//   2+2*(m+1)         (m+1)*S    item slots
//
// NtxItem (S bytes at a slot offset):
//   0      4     child page: file offset of the subtree of keys before this key, 0 in a leaf
//   4      4     record number
//   8      k     key (key size bytes, no terminator)
// The right-most link item (slot entry n) uses only its child field.
//
// A free page on this engine's free-page list keeps the next link in its first 4 bytes.
// Other writers keep it in the child field of the item that slot entry 0 locates, with an item
// count of 0; see free_list.h for how both are read and written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "table/byte_codec.h"

constexpr uint32_t kNtxPageSize = 1024;
constexpr uint32_t kNtxHeaderSize = 1024;
constexpr uint32_t kNtxHeaderReadSize = 284;  // the part of the header that opening reads
constexpr uint32_t kNtxLiveFieldsOffset = 2;
constexpr uint32_t kNtxLiveFieldsSize = 2 + 4 + 4;
constexpr uint32_t kNtxFreeListOffset = 8;
constexpr uint32_t kNtxFreeListSize = 4;
constexpr uint32_t kNtxUpdateLockOffset = 1000000000;  // one byte: the update lock
constexpr uint32_t kNtxUpdateLockLength = 1;
// Two bytes just below the update lock that this engine's handles alone lock, each only with
// shared locks and only while they wait for the update lock: no lock scheme of an index or a
// table puts anything below 1,000,000,000, so no other program's lock meets them.
constexpr uint32_t kNtxWriterWaitingOffset = 999999999;  // writers waiting for readers to leave
constexpr uint32_t kNtxReaderWaitingOffset = 999999998;  // readers waiting for a writer
static_assert(kNtxWriterWaitingOffset < kNtxUpdateLockOffset &&
              kNtxReaderWaitingOffset < kNtxWriterWaitingOffset);
constexpr int32_t kNtxMaxKeySize = 100;
constexpr int32_t kNtxMaxExpressionLength = 255;
constexpr uint32_t kNtxExpressionFieldSize = 256;
constexpr uint32_t kNtxItemHeaderSize = 4 + 4;  // child page, record number
constexpr uint16_t kNtxSignatureAscending = 6;
constexpr uint16_t kNtxSignatureDescending = 7;

static_assert(kNtxLiveFieldsSize == 10);
static_assert(0x016 + kNtxExpressionFieldSize == 0x116);
static_assert(0x11A + 2 == 0x11C && 0x11C + 740 == kNtxHeaderSize);
static_assert(kNtxHeaderReadSize == 0x11C);

// Header fields, decoded.
struct NtxHeader {
  uint16_t signature = kNtxSignatureAscending;
  uint16_t updateCounter = 1;
  uint32_t rootPage = kNtxPageSize;
  uint32_t freeList = 0;
  uint16_t itemSize = 0;
  uint16_t keySize = 0;
  uint16_t decimals = 0;
  uint16_t maxItems = 0;
  uint16_t halfPage = 0;
  char expression[kNtxExpressionFieldSize] = {};  // as stored; always terminated after decoding
  uint16_t uniqueFlag = 0;
  uint16_t descendingFlag = 0;
  uint8_t binaryCompare = 0;
};

// The 10 live bytes at offset 2.
struct NtxLiveFields {
  uint16_t updateCounter = 0;
  uint32_t rootPage = 0;
  uint32_t freeList = 0;
};

// Writes the whole 1024-byte header block (reserved bytes zero).
void EncodeNtxHeader(const NtxHeader& header, uint8_t* block);
// Decodes the first kNtxHeaderReadSize bytes. The expression is cut at 255 characters and
// terminated; `expressionLength` receives the length found within the 256-byte field (256 when
// the field holds no terminator).
void DecodeNtxHeader(const uint8_t* block, NtxHeader* header, uint32_t* expressionLength);
// The condition text other writers keep at 0x11A (see the table above), from a header block
// of at least kNtxConditionEnd bytes, into out (kNtxConditionFieldSize bytes, always
// terminated). Empty when the field does not hold a text: its first byte is 0, or a byte below
// 0x20 comes before the terminator.
constexpr uint32_t kNtxConditionOffset = 0x11A;
constexpr uint32_t kNtxConditionFieldSize = 256;
constexpr uint32_t kNtxConditionEnd = kNtxConditionOffset + kNtxConditionFieldSize;
static_assert(kNtxConditionEnd <= kNtxHeaderSize);
void DecodeNtxCondition(const uint8_t* block, char out[kNtxConditionFieldSize]);
// Whether the byte at 0x11A may start a condition text (printable ASCII); any other value is
// only the binary-compare flag.
constexpr bool NtxMayStartCondition(uint8_t first) { return first >= 0x20 && first <= 0x7E; }
// Whether the header block holds a condition rather than the binary-compare flag at 0x11A: the
// field starts with a printable ASCII character and holds a terminated, non-empty text (into
// out, as DecodeNtxCondition gives it). Opening and rebuilding read the field by this one rule.
[[nodiscard]] bool ReadNtxHeaderCondition(const uint8_t* block,
                                          char out[kNtxConditionFieldSize]);
// The condition field's bytes for a text of at most kNtxConditionFieldSize - 1 characters: the
// text, then zeros.
void EncodeNtxCondition(const char* text, uint8_t out[kNtxConditionFieldSize]);
void EncodeNtxLiveFields(const NtxLiveFields& live, uint8_t* bytes);
NtxLiveFields DecodeNtxLiveFields(const uint8_t* bytes);

// Maximum items per page as this engine creates them: (1020 / (key size + 10)) - 1, rounded
// down to even.
uint16_t NtxMaxItemsFor(int32_t keySize);
// The same as other writers compute it: (1022 / (key size + 10)) - 1, rounded down to even.
// It differs from NtxMaxItemsFor only for key size 4.
uint16_t NtxPeerMaxItemsFor(int32_t keySize);
// True when an opened header's geometry is one this engine can work with: maximum items equal
// to either formula and items that fit the page. Half-page agreement is checked separately.
bool NtxMaxItemsAccepted(int32_t keySize, int32_t maxItems);

// Page geometry of one index, taken from its header.
struct NtxGeometry {
  uint16_t keySize = 0;
  uint16_t itemSize = 0;
  uint16_t maxItems = 0;
  uint16_t halfPage = 0;

  uint32_t SlotTableStart() const { return 2; }
  uint32_t ItemsStart() const { return 2 + 2 * (uint32_t{maxItems} + 1); }
  uint32_t SlotOffset(uint32_t i) const { return ItemsStart() + i * itemSize; }
};

// Length of the PositionStack for a half page h: start with n = 1, L = 1; while
// n < 2147483647 / (h + 1), n = n * h and L grows by one.
int32_t NtxPositionStackLength(int32_t halfPage);

// Little-endian helpers, the only byte poking outside the codec functions (used by them).
inline uint16_t NtxGet16(const uint8_t* p) { return LoadLe16(p); }
inline uint32_t NtxGet32(const uint8_t* p) { return LoadLe32(p); }
inline void NtxPut16(uint8_t* p, uint16_t v) { StoreLe16(p, v); }
inline void NtxPut32(uint8_t* p, uint32_t v) { StoreLe32(p, v); }

// A view of one 1024-byte page buffer with the index's geometry. Positions are slot-table
// positions 0..m; the item at position i lives at the slot offset the table holds there.
// Callers validate a page read from a file (NtxValidatePage) before using a view on it; after
// that every slot offset lies inside the page, so every accessor stays inside the buffer.
class NtxPageView {
 public:
  NtxPageView(uint8_t* page, const NtxGeometry& geometry) : page_(page), geo_(&geometry) {}

  uint8_t* bytes() const { return page_; }
  const NtxGeometry& geometry() const { return *geo_; }

  uint16_t Count() const { return page_[0]; }
  void SetCount(uint16_t n) { NtxPut16(page_, n); }

  uint16_t Slot(uint32_t position) const { return NtxGet16(page_ + 2 + 2 * position); }
  void SetSlot(uint32_t position, uint16_t offset) { NtxPut16(page_ + 2 + 2 * position, offset); }

  uint8_t* Item(uint32_t position) const { return page_ + Slot(position); }
  uint32_t Child(uint32_t position) const { return NtxGet32(Item(position)); }
  uint32_t RecordNumber(uint32_t position) const { return NtxGet32(Item(position) + 4); }
  const uint8_t* Key(uint32_t position) const { return Item(position) + kNtxItemHeaderSize; }
  uint8_t* MutableKey(uint32_t position) { return Item(position) + kNtxItemHeaderSize; }
  void SetChild(uint32_t position, uint32_t child) { NtxPut32(Item(position), child); }
  void SetRecordNumber(uint32_t position, uint32_t recno) { NtxPut32(Item(position) + 4, recno); }
  void SetKey(uint32_t position, const uint8_t* key);  // key size bytes

  // The page is a leaf when its first item (a key, or the link item of an empty page) has no
  // child.
  bool IsLeaf() const { return Child(0) == 0; }

  // Item count 0 and the slot table in its fresh order; the items are left as they are.
  void InitFresh();
  // Inserts a free slot at `position` (taking the slot held at position m), shifting positions
  // position..m-1 up by one. Answers the slot's position (== position).
  void OpenSlot(uint32_t position);
  // Removes the slot at `position`, shifting position+1..m down by one and putting the removed
  // slot at position m.
  void CloseSlot(uint32_t position);

 private:
  uint8_t* page_;
  const NtxGeometry* geo_;
};

// Checks a page read from a file: item count at most m, every slot-table entry 0..m an offset
// whose item lies inside the page after the slot table, and the items 0..n either all leaf
// items (child 0) or all internal ones. 0 or -206 (file corrupted).
[[nodiscard]] int32_t NtxValidatePage(const uint8_t* page, const NtxGeometry& geometry);

// A fresh page: item count 0, fresh slot table, every other byte zero.
void NtxBuildFreshPage(uint8_t* page, const NtxGeometry& geometry);
