// The in-place sorts of fixed-size items against std::sort: the introsort over lengths around
// the short-range limit, patterns that unbalance quicksort, every item size the build uses, and
// depth limits that force the heapsort fallback early; the radix and chunk sorts over the same
// patterns (long shared prefixes, one bucket, few distinct values), ascending and with inverted
// keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "index/build_sort.h"

namespace {

// count items of `size` bytes whose first four bytes (big-endian) hold the pattern's value and
// whose last four hold the position, so that no two compare equal.
std::vector<uint8_t> Items(uint32_t count, uint32_t size, int pattern, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> items(static_cast<size_t>(count) * size, 0);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t value = 0;
    switch (pattern) {
      case 0: value = random(); break;
      case 1: value = i; break;                                   // sorted
      case 2: value = count - i; break;                           // reversed
      case 3: value = i < count / 2 ? i : count - i; break;       // organ pipe
      case 4: value = random() % 3; break;                        // few distinct keys
      default: value = (i % 2) ? i : count - i; break;            // interleaved
    }
    uint8_t* item = items.data() + static_cast<size_t>(i) * size;
    for (int b = 0; b < 4; ++b) item[b] = static_cast<uint8_t>(value >> (24 - 8 * b));
    for (uint32_t b = 4; b + 4 < size; ++b) item[b] = static_cast<uint8_t>(random());
    for (int b = 0; b < 4; ++b) item[size - 4 + b] = static_cast<uint8_t>(i >> (24 - 8 * b));
  }
  return items;
}

std::vector<std::string> AsStrings(const std::vector<uint8_t>& items, uint32_t size) {
  std::vector<std::string> out;
  for (size_t at = 0; at < items.size(); at += size) {
    out.emplace_back(reinterpret_cast<const char*>(items.data() + at), size);
  }
  return out;
}

TEST(BuildSortTest, SortsLikeStdSort) {
  const uint32_t counts[] = {0, 1, 2, 3, 12, 13, 14, 100, 1000};
  const uint32_t sizes[] = {5, 8, 14, 104, 108};
  const uint32_t depthLimits[] = {kSortDepthAuto, 0, 1, 3};
  for (const uint32_t size : sizes) {
    auto less = [size](const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, size) < 0; };
    for (const uint32_t count : counts) {
      for (int pattern = 0; pattern <= 5; ++pattern) {
        for (const uint32_t depth : depthLimits) {
          SCOPED_TRACE("size " + std::to_string(size) + " count " + std::to_string(count) + " pattern " +
                       std::to_string(pattern) + " depth " + std::to_string(depth));
          std::vector<uint8_t> items = Items(count, size, pattern, count * 31 + size);
          std::vector<std::string> expected = AsStrings(items, size);
          std::sort(expected.begin(), expected.end());
          SortFixedItems(items.data(), count, size, less, depth);
          ASSERT_EQ(AsStrings(items, size), expected);
        }
      }
    }
  }
}

// Descending keys: the first keySize bytes order inverted, the record number (the last four
// bytes) ascending.
// Both sorts for items that order by their bytes: the radix sort, and the chunk sort over
// (8-byte chunk, position) pairs (sizes that are not a multiple of 8 end in a short chunk).
TEST(BuildSortTest, ByteSortsSortLikeStdSort) {
  const uint32_t counts[] = {0, 1, 2, 24, 25, 26, 300, 5000};
  const uint32_t sizes[] = {5, 8, 14, 17, 24, 44, 104, 108};
  for (const uint32_t size : sizes) {
    for (const bool inverted : {false, true}) {
      const uint32_t invertedBytes = inverted ? size - 4 : 0;
      auto less = [size, invertedBytes](const uint8_t* a, const uint8_t* b) {
        const int c = std::memcmp(a, b, invertedBytes);
        if (c != 0) return c > 0;
        return std::memcmp(a + invertedBytes, b + invertedBytes, size - invertedBytes) < 0;
      };
      for (const uint32_t count : counts) {
        for (int pattern = 0; pattern <= 5; ++pattern) {
          SCOPED_TRACE("size " + std::to_string(size) + " count " + std::to_string(count) +
                       " pattern " + std::to_string(pattern) + (inverted ? " inverted" : ""));
          std::vector<uint8_t> items = Items(count, size, pattern, count * 17 + size);
          // Shared prefixes: the middle bytes of every other item copied from the first item.
          for (uint32_t i = 1; i < count; i += 2) {
            uint8_t* item = items.data() + static_cast<size_t>(i) * size;
            std::memcpy(item + 4, items.data() + 4, size > 8 ? size - 8 : 0);
          }
          std::vector<const uint8_t*> order;
          for (uint32_t i = 0; i < count; ++i) order.push_back(items.data() + size_t{i} * size);
          std::sort(order.begin(), order.end(), less);
          std::vector<std::string> expected;
          for (const uint8_t* item : order) {
            expected.emplace_back(reinterpret_cast<const char*>(item), size);
          }
          std::vector<uint8_t> chunked = items;
          RadixSortItems(items.data(), count, size, invertedBytes, less);
          ASSERT_EQ(AsStrings(items, size), expected);
          std::vector<SortPair> pairs(count);
          ChunkSortItems(chunked.data(), count, size, invertedBytes, pairs.data());
          ASSERT_EQ(AsStrings(chunked, size), expected);
        }
      }
    }
  }
}

}  // namespace
