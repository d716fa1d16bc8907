#include "index/build_order.h"

#include "index/keys.h"

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

int CompareBytes(uint8_t x, uint8_t y) { return CollateKeys(&x, &y, 1, false, false); }

}  // namespace

KeyCollation FetchKeyCollation(bool binary) {
  KeyCollation collation;
  if (binary) return collation;
  // Byte order: every byte before the next one (the service is an order, so that is all).
  bool byteOrder = true;
  for (int b = 0; b < 255 && byteOrder; ++b) {
    byteOrder = CompareBytes(static_cast<uint8_t>(b), static_cast<uint8_t>(b + 1)) < 0;
  }
  if (byteOrder) return collation;
  // A weight table: the answer for each byte against byte 0, accepted only when it gives the
  // service's answer for every pair of bytes.
  collation.weights[0] = 0;
  for (int b = 1; b < 256; ++b) {
    collation.weights[b] = static_cast<int16_t>(CompareBytes(static_cast<uint8_t>(b), 0));
  }
  for (int x = 0; x < 256; ++x) {
    for (int y = 0; y < 256; ++y) {
      if (x == y) continue;
      const int expected = Sign(CompareBytes(static_cast<uint8_t>(x), static_cast<uint8_t>(y)));
      if (Sign(collation.weights[x] - collation.weights[y]) != expected) {
        collation.kind = ItemCompare::kService;
        return collation;
      }
    }
  }
  collation.kind = ItemCompare::kWeighted;
  return collation;
}

int ItemOrder::ServiceCompare(const uint8_t* a, const uint8_t* b) const {
  return CollateKeys(a, b, keySize, binary, false);
}
