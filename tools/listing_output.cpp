/*
 * Formats numbers and escaped text in place: each call reserves room for its longest possible
 * result, then sets used_ from where the text really ended.
 */
#include "tools/listing_output.h"

#include <charconv>
#include <cstdio>

#include "tools/escape.h"

namespace {

constexpr size_t kListingBufferSize = size_t{1} << 20;
constexpr size_t kDecimalMax = 10;  // digits of the largest 32-bit number

}  // namespace

ListingOutput::ListingOutput() : buffer_(kListingBufferSize) {}

char* ListingOutput::RoomAfterFlush(size_t n) {
  Flush();
  // The flush has emptied the buffer, so only n counts here; resizing may move the storage, so the
  // address is taken afterwards.
  if (buffer_.size() < n) buffer_.resize(n);
  return buffer_.data();
}

void ListingOutput::Decimal(uint32_t value) {
  char* at = Room(kDecimalMax);
  used_ = static_cast<size_t>(std::to_chars(at, at + kDecimalMax, value).ptr - buffer_.data());
}

void ListingOutput::Escaped(std::string_view bytes) {
  char* at = Room(bytes.size() * kEscapedByteMax);
  used_ = static_cast<size_t>(EscapeInto(at, bytes) - buffer_.data());
}

void ListingOutput::Flush() {
  if (used_ == 0) return;
  std::fwrite(buffer_.data(), 1, used_, stdout);
  used_ = 0;
}
