/*
 * Converts index headers, conditions and live fields between bytes and values, and edits pages in
 * place, all in buffers the caller supplies, with no file access. The maximum-items formulas fix
 * the geometry from which a page's slot and item offsets follow. Making or closing room for an
 * item reorders only the slot table, so item bytes stay put. NtxPageView checks no range itself,
 * which is why a page read from a file has to pass NtxValidatePage first.
 */
#include "index/ntx_format.h"

#include <cstring>

#include "table/engine_error.h"

namespace {

// Header field offsets (see the table in ntx_format.h).
constexpr uint32_t kHdrSignature = 0x000;
constexpr uint32_t kHdrUpdateCounter = 0x002;
constexpr uint32_t kHdrRootPage = 0x004;
constexpr uint32_t kHdrFreeList = 0x008;
constexpr uint32_t kHdrItemSize = 0x00C;
constexpr uint32_t kHdrKeySize = 0x00E;
constexpr uint32_t kHdrDecimals = 0x010;
constexpr uint32_t kHdrMaxItems = 0x012;
constexpr uint32_t kHdrHalfPage = 0x014;
constexpr uint32_t kHdrExpression = 0x016;
constexpr uint32_t kHdrUnique = 0x116;
constexpr uint32_t kHdrDescending = 0x118;
constexpr uint32_t kHdrBinaryCompare = 0x11A;

// The live fields are written on their own at offset 2, so their layout must agree with the full
// header's.
static_assert(kHdrRootPage == kNtxLiveFieldsOffset + 2);
static_assert(kHdrFreeList == kNtxFreeListOffset);
static_assert(kHdrExpression + kNtxExpressionFieldSize == kHdrUnique);
static_assert(kHdrBinaryCompare + 2 == kNtxHeaderReadSize);

// Each item costs key size + 10 bytes: an 8-byte item header, the key and a 2-byte slot entry. One
// item is taken off for the right-most link, and clearing the low bit makes half a page exact. Key
// size 10 gives 1020 / 20 - 1 = 50.
uint16_t EvenMaxItems(int32_t usable, int32_t keySize) {
  if (keySize < 1) return 0;
  int32_t m = usable / (keySize + 10) - 1;
  if (m < 0) m = 0;
  return static_cast<uint16_t>(m & ~1);
}

}  // namespace

void EncodeNtxHeader(const NtxHeader& h, uint8_t* block) {
  std::memset(block, 0, kNtxHeaderSize);
  NtxPut16(block + kHdrSignature, h.signature);
  NtxPut16(block + kHdrUpdateCounter, h.updateCounter);
  NtxPut32(block + kHdrRootPage, h.rootPage);
  NtxPut32(block + kHdrFreeList, h.freeList);
  NtxPut16(block + kHdrItemSize, h.itemSize);
  NtxPut16(block + kHdrKeySize, h.keySize);
  NtxPut16(block + kHdrDecimals, h.decimals);
  NtxPut16(block + kHdrMaxItems, h.maxItems);
  NtxPut16(block + kHdrHalfPage, h.halfPage);
  // Copies at most 255 characters, so the zero left by the memset always terminates the field.
  std::memcpy(block + kHdrExpression, h.expression, strnlen(h.expression, kNtxExpressionFieldSize - 1));
  NtxPut16(block + kHdrUnique, h.uniqueFlag);
  NtxPut16(block + kHdrDescending, h.descendingFlag);
  block[kHdrBinaryCompare] = h.binaryCompare;
}

void DecodeNtxHeader(const uint8_t* block, NtxHeader* h, uint32_t* expressionLength) {
  h->signature = NtxGet16(block + kHdrSignature);
  h->updateCounter = NtxGet16(block + kHdrUpdateCounter);
  h->rootPage = NtxGet32(block + kHdrRootPage);
  h->freeList = NtxGet32(block + kHdrFreeList);
  h->itemSize = NtxGet16(block + kHdrItemSize);
  h->keySize = NtxGet16(block + kHdrKeySize);
  h->decimals = NtxGet16(block + kHdrDecimals);
  h->maxItems = NtxGet16(block + kHdrMaxItems);
  h->halfPage = NtxGet16(block + kHdrHalfPage);
  const char* text = reinterpret_cast<const char*>(block + kHdrExpression);
  const uint32_t length = static_cast<uint32_t>(strnlen(text, kNtxExpressionFieldSize));
  if (expressionLength) *expressionLength = length;
  // An unterminated field reports length 256 but keeps 255 characters, leaving room for the
  // terminator.
  const uint32_t kept = length < kNtxExpressionFieldSize ? length : kNtxExpressionFieldSize - 1;
  std::memcpy(h->expression, text, kept);
  h->expression[kept] = '\0';
  h->uniqueFlag = NtxGet16(block + kHdrUnique);
  h->descendingFlag = NtxGet16(block + kHdrDescending);
  h->binaryCompare = block[kHdrBinaryCompare];
}

// Fills the field alone, from out[0], whereas DecodeNtxCondition expects the whole header block.
// Longer text is cut at 255 characters.
void EncodeNtxCondition(const char* text, uint8_t out[kNtxConditionFieldSize]) {
  std::memset(out, 0, kNtxConditionFieldSize);
  const size_t length = strnlen(text, kNtxConditionFieldSize - 1);
  std::memcpy(out, text, length);
}

void DecodeNtxCondition(const uint8_t* block, char out[kNtxConditionFieldSize]) {
  const uint8_t* field = block + kNtxConditionOffset;
  uint32_t length = 0;
  while (length < kNtxConditionFieldSize - 1 && field[length] != 0) {
    // One control byte discards the whole text, including what was already scanned; bytes from
    // 0x80 up are kept.
    if (field[length] < 0x20) {
      length = 0;
      break;
    }
    ++length;
  }
  std::memcpy(out, field, length);
  out[length] = '\0';
}

bool ReadNtxHeaderCondition(const uint8_t* block, char out[kNtxConditionFieldSize]) {
  out[0] = '\0';
  const uint8_t* field = block + kNtxConditionOffset;
  if (!NtxMayStartCondition(field[0])) return false;
  // DecodeNtxCondition would accept 255 characters without a terminator, so that case is refused
  // here.
  if (std::memchr(field, 0, kNtxConditionFieldSize) == nullptr) return false;
  DecodeNtxCondition(block, out);
  return out[0] != '\0';
}

// Offsets count from file offset 2: the root page at 2 lands at 0x004, the free list at 6 at
// 0x008.
void EncodeNtxLiveFields(const NtxLiveFields& live, uint8_t* bytes) {
  NtxPut16(bytes + 0, live.updateCounter);
  NtxPut32(bytes + 2, live.rootPage);
  NtxPut32(bytes + 6, live.freeList);
}

NtxLiveFields DecodeNtxLiveFields(const uint8_t* bytes) {
  NtxLiveFields live;
  live.updateCounter = NtxGet16(bytes + 0);
  live.rootPage = NtxGet32(bytes + 2);
  live.freeList = NtxGet32(bytes + 6);
  return live;
}

uint16_t NtxMaxItemsFor(int32_t keySize) { return EvenMaxItems(1020, keySize); }

uint16_t NtxPeerMaxItemsFor(int32_t keySize) { return EvenMaxItems(1022, keySize); }

// For key size 4 the formulas give 70 and 72; with 72, 2 + 146 + 876 = 1024 bytes fill the page
// exactly.
bool NtxMaxItemsAccepted(int32_t keySize, int32_t maxItems) {
  if (keySize < 1 || keySize > kNtxMaxKeySize || maxItems < 2) return false;
  if (maxItems != NtxMaxItemsFor(keySize) && maxItems != NtxPeerMaxItemsFor(keySize)) return false;
  // Count, slot table and items must fit one page.
  const int32_t used = 2 + 2 * (maxItems + 1) + (maxItems + 1) * (keySize + 8);
  return used <= static_cast<int32_t>(kNtxPageSize);
}

int32_t NtxPositionStackLength(int32_t halfPage) {
  int64_t n = 1;
  int32_t length = 1;
  if (halfPage < 1) return length;
  // With half page 4 the limit is 429496729; n passes it at 4^15, giving length 16.
  while (n < 2147483647LL / (halfPage + 1)) {
    n *= halfPage;
    ++length;
  }
  return length;
}

void NtxPageView::SetKey(uint32_t position, const uint8_t* key) {
  std::memcpy(MutableKey(position), key, geo_->keySize);
}

// Child fields survive, so IsLeaf answers from old bytes unless the caller clears or sets them.
void NtxPageView::InitFresh() {
  SetCount(0);
  for (uint32_t i = 0; i <= geo_->maxItems; ++i) SetSlot(i, static_cast<uint16_t>(geo_->SlotOffset(i)));
}

void NtxPageView::OpenSlot(uint32_t position) {
  const uint32_t m = geo_->maxItems;
  // Read before the move overwrites entry m. With m = 4, opening position 1 turns a b c d e into a
  // e b c d. The item count is left to the caller, and entry m must be free.
  const uint16_t taken = Slot(m);
  uint8_t* table = page_ + 2;
  std::memmove(table + 2 * (position + 1), table + 2 * position, 2 * (m - position));
  SetSlot(position, taken);
}

void NtxPageView::CloseSlot(uint32_t position) {
  const uint32_t m = geo_->maxItems;
  // Saved first because the move overwrites it; keeping it at m preserves the permutation. This
  // exactly undoes OpenSlot at the same position.
  const uint16_t taken = Slot(position);
  uint8_t* table = page_ + 2;
  std::memmove(table + 2 * position, table + 2 * (position + 1), 2 * (m - position));
  SetSlot(m, taken);
}

int32_t NtxValidatePage(const uint8_t* page, const NtxGeometry& geo) {
  if (page[0] > geo.maxItems) return kErrCorrupted;
  const uint32_t lowest = geo.ItemsStart();
  const uint32_t highest = kNtxPageSize - geo.itemSize;
  // Free entries are checked too, since OpenSlot later hands them out. This must precede the leaf
  // test, which follows these offsets.
  for (uint32_t i = 0; i <= geo.maxItems; ++i) {
    const uint32_t slot = NtxGet16(page + 2 + 2 * i);
    if (slot < lowest || slot > highest) return kErrCorrupted;
  }
  // A page is a leaf (every child 0) or internal (every child set, the link's included).
  const bool leaf = NtxGet32(page + NtxGet16(page + 2)) == 0;
  for (uint32_t i = 1; i <= page[0]; ++i) {
    if ((NtxGet32(page + NtxGet16(page + 2 + 2 * i)) == 0) != leaf) return kErrCorrupted;
  }
  return kEngineOk;
}

void NtxBuildFreshPage(uint8_t* page, const NtxGeometry& geometry) {
  // Zeroing comes first, as it would wipe the slot table; it also leaves the link's child 0,
  // making the empty page a leaf.
  std::memset(page, 0, kNtxPageSize);
  NtxPageView(page, geometry).InitFresh();
}
