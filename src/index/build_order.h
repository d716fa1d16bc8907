// The order of the bulk build's items: the index's own key comparison, then ascending record
// numbers, resolved once per build into the cheapest form that gives the same answers.
//
// An item is the key (k bytes) followed by its record number in big-endian form. When the
// index compares keys by bytes (a binary index, or a collation that is byte order), an
// ascending item order is one byte comparison of the whole item; a descending one compares the
// key bytes inverted and then the record number. A weighted collation (a weight per byte,
// compared at the first byte that differs) is applied through its weight table, read from the
// collation service once per build. A collation service that is neither is called per compare.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

enum class ItemCompare : uint8_t {
  kBytes,     // byte order of the key
  kWeighted,  // weights[byte] at the first byte that differs
  kService,   // the collation service itself (CollateKeys)
};

// The comparison of one build, fetched from the collation service in use (SetOemCollation).
struct KeyCollation {
  ItemCompare kind = ItemCompare::kBytes;
  std::array<int16_t, 256> weights{};  // kWeighted: a weight per byte value
};

// binary: the index compares bytes whatever the collation. Otherwise the service's answers for
// every pair of single bytes decide: byte order, a weight table that gives exactly those
// answers, or (neither) the service per compare.
KeyCollation FetchKeyCollation(bool binary);

struct ItemOrder {
  uint32_t keySize = 0;
  bool descending = false;
  bool binary = false;  // the index's own binary-compare flag (kService needs it)
  KeyCollation collation;

  uint32_t ItemSize() const { return keySize + 4; }
  bool ByBytes() const { return collation.kind == ItemCompare::kBytes; }

  // Negative, 0 or positive: keys first (inverted when descending), then record numbers.
  int Compare(const uint8_t* a, const uint8_t* b) const {
    if (ByBytes() && !descending) return std::memcmp(a, b, keySize + 4);
    const int c = CompareKey(a, b);
    if (c != 0) return descending ? -c : c;
    return std::memcmp(a + keySize, b + keySize, 4);
  }
  bool Less(const uint8_t* a, const uint8_t* b) const { return Compare(a, b) < 0; }
  // Equal keys in the index's comparison (record numbers not looked at).
  bool SameKey(const uint8_t* a, const uint8_t* b) const { return CompareKey(a, b) == 0; }

 private:
  int CompareKey(const uint8_t* a, const uint8_t* b) const {
    switch (collation.kind) {
      case ItemCompare::kBytes:
        return std::memcmp(a, b, keySize);
      case ItemCompare::kWeighted:
        for (uint32_t i = 0; i < keySize; ++i) {
          if (a[i] != b[i]) return collation.weights[a[i]] - collation.weights[b[i]];
        }
        return 0;
      case ItemCompare::kService:
        break;
    }
    return ServiceCompare(a, b);
  }
  int ServiceCompare(const uint8_t* a, const uint8_t* b) const;
};
