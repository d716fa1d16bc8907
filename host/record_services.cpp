#include "hostif/record_services.h"

#include <cstring>

#include "hostif/classes.h"

namespace {

// A double's lowest and highest values as the host keeps them: the largest finite magnitude,
// negative and positive, with the host's low bits (bit patterns, little-endian in the record).
constexpr uint64_t kLowestDouble = 0xFFEFFFFFFFFFFFE3ull;
constexpr uint64_t kHighestDouble = 0x7FEFFFFFFFFFFFE3ull;

// Walks a record layout and clears every field of it, each element of a dimensioned field and
// each element of a dimensioned group (whose members describe its first element; element k
// lies k x the group's element size further on, in every enclosing group's elements alike).
class RecordClearer {
 public:
  RecordClearer(uint8_t* buffer, const ClassDesc& desc, int64_t recordSize, int32_t fill)
      : buffer_(buffer), desc_(desc), recordSize_(recordSize), fill_(fill) {}

  void ClearAll() {
    for (int n = 1; n <= desc_.NFields();) n = Clear(n, 0);
  }

 private:
  // Clears entry n `shift` bytes past its declared place; answers the entry after it and its
  // members.
  int Clear(int n, int64_t shift) {
    const HostLayoutEntry* e = desc_.Field(n);
    if (e->type != kHostTypeGroup) {
      ClearField(*e, shift);
      return n + 1;
    }
    const int64_t elements = Elements(*e);
    // Elements of no size all lie at the first one's place.
    const int64_t distinct = e->elementSize > 0 ? elements : (elements > 0 ? 1 : 0);
    for (int64_t k = 0; k < distinct; ++k) {
      const int64_t at = shift + k * e->elementSize;
      if (e->offset + at >= recordSize_) break;
      ClearMembers(n, *e, at);
    }
    return MembersEnd(n, *e);
  }

  void ClearMembers(int n, const HostLayoutEntry& group, int64_t shift) {
    int m = n + 1;
    for (int32_t i = 0; i < group.memberCount && m <= desc_.NFields(); ++i) m = Clear(m, shift);
  }

  // The entry after group n and all its members, nested groups included.
  int MembersEnd(int n, const HostLayoutEntry& group) const {
    int m = n + 1;
    for (int32_t i = 0; i < group.memberCount && m <= desc_.NFields(); ++i) {
      const HostLayoutEntry* e = desc_.Field(m);
      m = e->type == kHostTypeGroup ? MembersEnd(m, *e) : m + 1;
    }
    return m;
  }

  // The product of the dimensions (1 without any; 0 for a negative one), stopped once it
  // passes the record size, beyond which no element can lie.
  int64_t Elements(const HostLayoutEntry& e) const {
    int64_t elements = 1;
    for (int d = 0; d < e.dimensionCount && d < kLayoutMaxDimensions; ++d) {
      if (e.dimensions[d] < 0) return 0;
      elements *= e.dimensions[d];
      if (elements > recordSize_) break;
    }
    return elements;
  }

  // Clears every element of a field lying wholly in the record; a field reaching past it is
  // left alone.
  void ClearField(const HostLayoutEntry& e, int64_t shift) {
    const int64_t size = static_cast<int64_t>(e.elementSize) * Elements(e);
    const int64_t offset = e.offset + shift;
    if (e.offset < 0 || e.elementSize < 0 || size < 0 || offset + size > recordSize_) return;
    if (e.type == kHostTypeDouble && fill_ != 0 && e.elementSize == 8) {
      for (int64_t at = offset; at < offset + size; at += 8) StoreDouble(at);
      return;
    }
    const int blank = e.type == kHostTypePictured ? ' ' : 0x00;
    const int byte = fill_ < 0 ? 0x00 : fill_ > 0 ? 0xFF : blank;
    std::memset(buffer_ + offset, byte, static_cast<size_t>(size));
  }

  void StoreDouble(int64_t at) {
    uint64_t bits = fill_ < 0 ? kLowestDouble : kHighestDouble;
    for (int i = 0; i < 8; ++i, bits >>= 8) buffer_[at + i] = static_cast<uint8_t>(bits & 0xFF);
  }

  uint8_t* buffer_;
  const ClassDesc& desc_;
  int64_t recordSize_;
  int32_t fill_;
};

}  // namespace

// Fill -1: lowest values (zero bytes; a double its lowest value), 0: blanks for character
// fields and zeros for the rest, 1: highest values (0xFF bytes; a double its highest value).
void Kex$CLEAR(uint8_t* buffer, const HostRecordLayout* layout, int32_t fill) {
  ClassDesc desc(layout, 0);
  const HostLayoutEntry* record = desc.Field(0);
  if (!buffer || !record || record->elementSize < 0) return;
  RecordClearer(buffer, desc, record->elementSize, fill).ClearAll();
}
