// Sorting of fixed-size items in place (the bulk build's runs): an introsort for any strict
// weak order, with no memory beyond one spare item; for items that order by their bytes a radix
// sort, with a table of byte counts per byte position, and a sort of (8-byte chunk, position)
// pairs, with one pair per item beside the items. None needs a copy of the items.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

constexpr uint32_t kLargestSortItem = 108;  // key of up to 100 bytes, record number, child
constexpr uint32_t kSortDepthAuto = UINT32_MAX;

// Quicksort (median of three, the smaller side first), insertion sort for short ranges, and
// heapsort for a range whose partitions keep coming out lopsided (after `depthLimit` levels,
// twice log2(count) by default), so never worse than n log n. `less` is a strict weak order
// over item pointers; itemSize is at most kLargestSortItem.
template <typename LessThan>
class FixedItemSorter {
 public:
  FixedItemSorter(uint8_t* items, uint32_t itemSize, const LessThan& less)
      : items_(items), itemSize_(itemSize), less_(less) {}

  void Sort(uint32_t count, uint32_t depthLimit) {
    if (depthLimit == kSortDepthAuto) {
      depthLimit = 0;
      for (uint32_t n = count; n > 1; n >>= 1) depthLimit += 2;
    }
    Quick(0, count, depthLimit);
  }

 private:
  static constexpr uint32_t kShortRange = 12;

  uint8_t* At(uint32_t i) const { return items_ + static_cast<size_t>(i) * itemSize_; }
  bool Less(uint32_t a, uint32_t b) const { return less_(At(a), At(b)); }
  void Exchange(uint32_t a, uint32_t b) {
    std::memcpy(spare_, At(a), itemSize_);
    std::memcpy(At(a), At(b), itemSize_);
    std::memcpy(At(b), spare_, itemSize_);
  }

  void Quick(uint32_t first, uint32_t end, uint32_t depthLimit) {
    while (end - first > kShortRange) {
      if (depthLimit == 0) {
        Heap(first, end);
        return;
      }
      --depthLimit;
      const uint32_t split = Partition(first, end);
      if (split - first < end - split) {
        Quick(first, split, depthLimit);
        first = split;
      } else {
        Quick(split, end, depthLimit);
        end = split;
      }
    }
    Insertion(first, end);
  }

  // The median of three becomes the pivot at `first`; the smallest of the three and the largest
  // stop the two scans. Answers p with [first, p) not after the pivot and [p, end) not before
  // it, first < p < end.
  uint32_t Partition(uint32_t first, uint32_t end) {
    const uint32_t middle = first + (end - first) / 2;
    const uint32_t last = end - 1;
    if (Less(middle, first)) Exchange(middle, first);
    if (Less(last, middle)) Exchange(last, middle);
    if (Less(middle, first)) Exchange(middle, first);
    Exchange(first, middle);
    uint32_t i = first;
    uint32_t j = end;
    for (;;) {
      do ++i; while (Less(i, first));
      do --j; while (Less(first, j));
      if (i >= j) break;
      Exchange(i, j);
    }
    Exchange(first, j);
    return j == first ? first + 1 : j;
  }

  void Insertion(uint32_t first, uint32_t end) {
    for (uint32_t i = first + 1; i < end; ++i) {
      for (uint32_t j = i; j > first && Less(j, j - 1); --j) Exchange(j, j - 1);
    }
  }

  void Heap(uint32_t first, uint32_t end) {
    const uint32_t count = end - first;
    auto siftDown = [&](uint32_t root, uint32_t size) {
      for (;;) {
        uint32_t child = 2 * root + 1;
        if (child >= size) return;
        if (child + 1 < size && Less(first + child, first + child + 1)) ++child;
        if (!Less(first + root, first + child)) return;
        Exchange(first + root, first + child);
        root = child;
      }
    };
    for (uint32_t i = count / 2; i-- > 0;) siftDown(i, count);
    for (uint32_t size = count; size-- > 1;) {
      Exchange(first, first + size);
      siftDown(0, size);
    }
  }

  uint8_t* items_;
  uint32_t itemSize_;
  const LessThan& less_;
  uint8_t spare_[kLargestSortItem];
};

template <typename LessThan>
void SortFixedItems(uint8_t* items, uint32_t count, uint32_t itemSize, const LessThan& less,
                    uint32_t depthLimit = kSortDepthAuto) {
  if (count < 2 || itemSize == 0 || itemSize > kLargestSortItem) return;
  FixedItemSorter<LessThan>(items, itemSize, less).Sort(count, depthLimit);
}

// Most-significant-byte-first radix sort in place (bucket counts, then every item swapped into
// its bucket), for items whose order is the order of their bytes, the first `invertedBytes`
// bytes taken inverted (255 - b: a descending key before its ascending record number). Runs of
// at most kRadixShortRange items are finished by insertion with `less`, which must give that
// same order. The items must be distinct (the record number makes them so); itemSize is at
// most kLargestSortItem.
constexpr uint32_t kRadixShortRange = 24;

template <typename LessThan>
class RadixItemSorter {
 public:
  RadixItemSorter(uint8_t* items, uint32_t itemSize, uint32_t invertedBytes,
                  const LessThan& less)
      : items_(items), itemSize_(itemSize), inverted_(invertedBytes), less_(less),
        levels_(itemSize) {}

  void Sort(uint32_t first, uint32_t end, uint32_t position) {
    while (end - first > kRadixShortRange) {
      if (position == itemSize_) return;  // equal items: nothing left to order
      Level& level = levels_[position];
      level.counts.fill(0);
      for (uint32_t i = first; i < end; ++i) ++level.counts[Digit(i, position)];
      if (level.counts[Digit(first, position)] == end - first) {
        ++position;  // one bucket: the next byte decides
        continue;
      }
      Distribute(level, first);
      const uint32_t next = position + 1;
      uint32_t start = first;
      for (uint32_t d = 0; d < 256; ++d) {
        const uint32_t size = level.counts[d];
        if (size > 1) Sort(start, start + size, next);
        start += size;
      }
      return;
    }
    Insertion(first, end);
  }

 private:
  struct Level {
    std::array<uint32_t, 256> counts;
    std::array<uint32_t, 256> next;
    std::array<uint32_t, 256> ends;
  };

  uint8_t* At(uint32_t i) const { return items_ + static_cast<size_t>(i) * itemSize_; }
  uint32_t Digit(uint32_t i, uint32_t position) const {
    const uint8_t b = At(i)[position];
    return position < inverted_ ? 255u - b : b;
  }
  void Exchange(uint32_t a, uint32_t b) {
    std::memcpy(spare_, At(a), itemSize_);
    std::memcpy(At(a), At(b), itemSize_);
    std::memcpy(At(b), spare_, itemSize_);
  }

  // Swaps every item of [first, first + total) into its bucket (the levels' counts say where).
  void Distribute(Level& level, uint32_t first) {
    const uint32_t position = static_cast<uint32_t>(&level - levels_.data());
    uint32_t start = first;
    for (uint32_t d = 0; d < 256; ++d) {
      level.next[d] = start;
      start += level.counts[d];
      level.ends[d] = start;
    }
    for (uint32_t d = 0; d < 256; ++d) {
      while (level.next[d] < level.ends[d]) {
        const uint32_t i = level.next[d];
        const uint32_t home = Digit(i, position);
        if (home == d) {
          ++level.next[d];
        } else {
          Exchange(i, level.next[home]++);
        }
      }
    }
  }

  void Insertion(uint32_t first, uint32_t end) {
    for (uint32_t i = first + 1; i < end; ++i) {
      for (uint32_t j = i; j > first && less_(At(j), At(j - 1)); --j) Exchange(j, j - 1);
    }
  }

  uint8_t* items_;
  uint32_t itemSize_;
  uint32_t inverted_;
  const LessThan& less_;
  std::vector<Level> levels_;  // one per byte position: the recursion goes one byte deeper
  uint8_t spare_[kLargestSortItem];
};

template <typename LessThan>
void RadixSortItems(uint8_t* items, uint32_t count, uint32_t itemSize, uint32_t invertedBytes,
                    const LessThan& less) {
  if (count < 2 || itemSize == 0 || itemSize > kLargestSortItem) return;
  RadixItemSorter<LessThan>(items, itemSize, invertedBytes, less).Sort(0, count, 0);
}

// Sorting by (8-byte chunk, position) pairs, for items that order by their bytes (the first
// `invertedBytes` inverted): the pairs are sorted by the chunk of the items' first 8 bytes, each
// group of equal chunks again by the next 8 bytes, and so on; the items themselves move once,
// when the order is applied. Bytes beyond the item's end count as 0 (all items have one size).
struct SortPair {
  uint64_t chunk;
  uint32_t position;
  uint32_t unused;
};
static_assert(sizeof(SortPair) == 16);

class ChunkItemSorter {
 public:
  ChunkItemSorter(uint8_t* items, uint32_t itemSize, uint32_t invertedBytes, SortPair* pairs)
      : items_(items), itemSize_(itemSize), inverted_(invertedBytes), pairs_(pairs) {}

  void Sort(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) pairs_[i].position = i;
    SortFrom(pairs_, count, 0);
    Apply(count);
  }

 private:
  // The chunk at `offset` as a number whose order is the order of its bytes.
  uint64_t Chunk(uint32_t position, uint32_t offset) const {
    const uint8_t* item = items_ + static_cast<size_t>(position) * itemSize_;
    uint64_t v = 0;
    if (offset + 8 <= itemSize_) {
      std::memcpy(&v, item + offset, 8);
      if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    } else {
      for (uint32_t at = offset; at < offset + 8; ++at) v = (v << 8) | (at < itemSize_ ? item[at] : 0u);
    }
    if (offset < inverted_) {
      const uint32_t n = inverted_ - offset < 8 ? inverted_ - offset : 8;
      v ^= ~uint64_t{0} << (64 - 8 * n);  // 255 - b for the inverted bytes
    }
    return v;
  }

  void SortFrom(SortPair* pairs, uint32_t count, uint32_t offset) {
    for (uint32_t i = 0; i < count; ++i) pairs[i].chunk = Chunk(pairs[i].position, offset);
    std::sort(pairs, pairs + count,
              [](const SortPair& a, const SortPair& b) { return a.chunk < b.chunk; });
    const uint32_t next = offset + 8;
    if (next >= itemSize_) return;  // the last chunk: distinct items differ in it
    uint32_t first = 0;
    while (first < count) {
      uint32_t end = first + 1;
      while (end < count && pairs[end].chunk == pairs[first].chunk) ++end;
      if (end - first > 1) SortFrom(pairs + first, end - first, next);
      first = end;
    }
  }

  // Moves each item to its place along the cycles of the order (one copy per item); a place
  // done points at itself.
  void Apply(uint32_t count) {
    for (uint32_t start = 0; start < count; ++start) {
      if (pairs_[start].position == start) continue;
      std::memcpy(spare_, At(start), itemSize_);
      uint32_t at = start;
      for (;;) {
        const uint32_t from = pairs_[at].position;
        pairs_[at].position = at;
        if (from == start) break;
        std::memcpy(At(at), At(from), itemSize_);
        at = from;
      }
      std::memcpy(At(at), spare_, itemSize_);
    }
  }

  uint8_t* At(uint32_t i) const { return items_ + static_cast<size_t>(i) * itemSize_; }

  uint8_t* items_;
  uint32_t itemSize_;
  uint32_t inverted_;
  SortPair* pairs_;
  uint8_t spare_[kLargestSortItem];
};

inline void ChunkSortItems(uint8_t* items, uint32_t count, uint32_t itemSize,
                           uint32_t invertedBytes, SortPair* pairs) {
  if (count < 2 || itemSize == 0 || itemSize > kLargestSortItem) return;
  ChunkItemSorter(items, itemSize, invertedBytes, pairs).Sort(count);
}
