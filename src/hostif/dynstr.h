// DynStr: the host's growable text. Always NUL-terminated; may hold zero bytes inside when
// pushed with a length. Allocation failures never throw: the pushing call answers false and the
// text stays as it was.
#pragma once

#include <cstddef>

class DynStr {
 public:
  DynStr() = default;
  explicit DynStr(const char* text);
  DynStr(const char* text, size_t length);
  DynStr(const DynStr& other);
  DynStr(DynStr&& other) noexcept;
  DynStr& operator=(const DynStr& other);
  DynStr& operator=(DynStr&& other) noexcept;
  ~DynStr();

  // Appends a NUL-terminated text (null appends nothing) or `length` bytes.
  bool PushString(const char* text);
  bool PushString(const char* text, size_t length);
  bool PushString(const DynStr& other) { return PushString(other.data_, other.size_); }
  // Hands the text over as a malloc'ed NUL-terminated copy that the caller frees with free(),
  // and empties this one. Null when memory ran out (the text is then kept).
  char* PopString();
  // Replaces the text.
  bool Assign(const char* text);
  bool Assign(const char* text, size_t length);
  void Clear();

  const char* c_str() const { return data_ ? data_ : ""; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool operator==(const DynStr& other) const;
  bool operator==(const char* text) const;

  // Concatenation: a copy of this text followed by `text` (an empty DynStr when memory ran out).
  DynStr operator+(const char* text) const;
  DynStr operator+(const DynStr& other) const;
  DynStr& operator+=(const char* text) {
    PushString(text);
    return *this;
  }
  DynStr& operator+=(const DynStr& other) {
    PushString(other);
    return *this;
  }

 private:
  bool Reserve(size_t length);
  bool Inside(const char* text) const;  // text points into this text
  char* data_ = nullptr;  // size_ + 1 bytes used, capacity_ allocated; null when never used
  size_t size_ = 0;
  size_t capacity_ = 0;
};
