/*
 * Implements a growable, NUL-terminated byte string on malloc storage that reports failed
 * allocations through return values instead of exceptions. Text comes in through PushString and
 * Assign, which have Reserve make room before they copy, and both accept text that lies inside the
 * string itself. The length is stored apart from the terminator, so the calls that take a length
 * also carry NUL bytes.
 */
#include "hostif/dynstr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

DynStr::DynStr(const char* text) { PushString(text); }

DynStr::DynStr(const char* text, size_t length) { PushString(text, length); }

DynStr::DynStr(const DynStr& other) { PushString(other.data_, other.size_); }

DynStr::DynStr(DynStr&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

DynStr& DynStr::operator=(const DynStr& other) {
  if (this != &other) Assign(other.data_, other.size_);
  return *this;
}

DynStr& DynStr::operator=(DynStr&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

DynStr::~DynStr() { std::free(data_); }

// `length` leaves out the terminator, hence the + 1. Capacity doubles from 16: a length of 20 in
// an empty string needs 21 bytes and gets 32. The SIZE_MAX / 2 limit keeps the doubling from
// wrapping around.
bool DynStr::Reserve(size_t length) {
  if (length >= SIZE_MAX / 2) return false;
  if (length + 1 <= capacity_) return true;
  size_t capacity = capacity_ < 16 ? 16 : capacity_;
  while (capacity < length + 1) capacity *= 2;
  char* grown = static_cast<char*>(std::realloc(data_, capacity));
  // A failed realloc leaves the old block valid, so the text stays as it was.
  if (grown == nullptr) return false;
  if (data_ == nullptr) grown[0] = '\0';
  data_ = grown;
  capacity_ = capacity;
  return true;
}

bool DynStr::PushString(const char* text) {
  return text == nullptr || PushString(text, std::strlen(text));
}

bool DynStr::Inside(const char* text) const {
  // std::less_equal orders unrelated pointers too, which a plain <= does not promise. The end is
  // inclusive: a pointer to the terminator counts as inside.
  std::less_equal<const char*> le;
  return data_ != nullptr && text != nullptr && le(data_, text) && le(text, data_ + size_);
}

bool DynStr::PushString(const char* text, size_t length) {
  if (length == 0) return Reserve(size_);
  if (text == nullptr || length >= SIZE_MAX / 2 || size_ >= SIZE_MAX / 2 - length) return false;
  // `text` may point into this text, which Reserve may move.
  const bool inside = Inside(text);
  // Kept as an offset because it survives a move of the buffer: pushing 2 bytes from data_ + 1 of
  // "abc" gives "abcbc".
  const size_t offset = inside ? static_cast<size_t>(text - data_) : 0;
  if (inside && offset + length > size_) return false;
  if (!Reserve(size_ + length)) return false;
  std::memmove(data_ + size_, inside ? data_ + offset : text, length);
  size_ += length;
  data_[size_] = '\0';
  return true;
}

// The caller owns the copy and releases it with free. On null the text is still held here.
char* DynStr::PopString() {
  char* copy = static_cast<char*>(std::malloc(size_ + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, c_str(), size_ + 1);
  Clear();
  return copy;
}

bool DynStr::Assign(const char* text) {
  return Assign(text, text ? std::strlen(text) : 0);
}

bool DynStr::Assign(const char* text, size_t length) {
  if (Inside(text)) {
    // A part of this text: copied before it is overwritten, and never read past its end.
    if (static_cast<size_t>(text - data_) + length > size_) return false;
    DynStr copy(text, length);
    // The constructor cannot report a failed allocation, so the size is compared instead.
    if (copy.size() != length) return false;
    *this = std::move(copy);
    return true;
  }
  // Room is made first, so that a failure here leaves the old text whole.
  if (!Reserve(length)) return false;
  size_ = 0;
  data_[0] = '\0';
  return PushString(text, length);
}

void DynStr::Clear() {
  size_ = 0;
  if (data_) data_[0] = '\0';
}

bool DynStr::operator==(const DynStr& other) const {
  return size_ == other.size_ && std::memcmp(c_str(), other.c_str(), size_) == 0;
}

bool DynStr::operator==(const char* text) const {
  const char* t = text ? text : "";
  return std::strlen(t) == size_ && std::memcmp(c_str(), t, size_) == 0;
}

DynStr DynStr::operator+(const char* text) const {
  DynStr joined(*this);
  if (joined.size() != size_ || !joined.PushString(text)) return DynStr();
  return joined;
}

DynStr DynStr::operator+(const DynStr& other) const {
  DynStr joined(*this);
  if (joined.size() != size_ || !joined.PushString(other)) return DynStr();
  return joined;
}
