// In-place sorting of fixed-size items (the bulk build's runs), with no memory beyond one spare
// item, so that sorting a run needs nothing besides the sort area that holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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
