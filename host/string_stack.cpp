/*
 * Keeps a stack of texts, one per thread, through which callers and the driver hand strings to
 * each other. The push functions copy the bytes in; Kex$PopTemp hands the top entry out as a
 * malloc'ed copy that Kex$freestr releases, while HostPopString copies it into a std::string.
 * Entries come off in reverse order of pushing. Two process-wide counters track temporaries not
 * yet freed and Kex$PopTemp calls on an empty stack.
 */
#include "host/string_stack.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/error_state.h"

namespace {

struct StackEntry {
  std::string text;
  bool null = false;
};

std::vector<StackEntry>& Stack() {
  thread_local std::vector<StackEntry> stack;
  return stack;
}

std::atomic<long> gOutstanding{0};
std::atomic<long> gUnderflows{0};

// Resolves the host's length conventions; false for a text that cannot be read.
bool Measure(const char* text, int32_t length, const char** start, size_t* size) {
  if (!text) return false;
  // Length -1 means a NUL-terminated text and -2 a leading length byte: the bytes 3, A, B, C give
  // a start at A and a size of 3. Other negative lengths are refused, which Kex$PushString turns
  // into a null entry.
  if (length == -1) {
    *start = text;
    *size = std::strlen(text);
  } else if (length == -2) {
    *start = text + 1;
    *size = static_cast<uint8_t>(text[0]);
  } else if (length >= 0) {
    *start = text;
    *size = static_cast<size_t>(length);
  } else {
    return false;
  }
  return true;
}

bool PopForStop(std::string* text) { return HostPopString(text); }

// Kex$STOP takes its text from this stack.
struct StopSourceInstaller {
  // Runs during static initialization, so the stop text source is set without an explicit call.
  StopSourceInstaller() { HostUseStringStackForStop(); }
} gInstallStopSource;

}  // namespace

void Kex$PopTemp(KexString* out) {
  if (!out) return;
  out->text = nullptr;
  out->length = 0;
  std::vector<StackEntry>& stack = Stack();
  if (stack.empty()) {
    ++gUnderflows;
    return;
  }
  StackEntry entry = std::move(stack.back());
  stack.pop_back();
  // A null entry leaves out->text null, while an empty text yields an allocated buffer holding
  // just the NUL, so the two stay distinct.
  if (entry.null) return;
  char* copy = static_cast<char*>(std::malloc(entry.text.size() + 1));
  if (!copy) return;
  std::memcpy(copy, entry.text.data(), entry.text.size());
  copy[entry.text.size()] = '\0';
  out->text = copy;
  out->length = static_cast<int32_t>(entry.text.size());
  ++gOutstanding;
}

void Kex$freestr(KexString* text) {
  if (!text) return;
  if (text->text) {
    std::free(text->text);
    --gOutstanding;
  }
  // Clearing the pointer means a second call on the same struct neither frees nor counts again.
  text->text = nullptr;
  text->length = 0;
}

void Kex$PushString(const char* text, int32_t length) {
  const char* start = nullptr;
  size_t size = 0;
  StackEntry entry;
  if (Measure(text, length, &start, &size))
    entry.text.assign(start, size);
  else
    entry.null = true;
  Stack().push_back(std::move(entry));
}

void Kex$PushCString(const char* text) { Kex$PushString(text, -1); }

void Kex$PushNull(void) {
  StackEntry entry;
  entry.null = true;
  Stack().push_back(std::move(entry));
}

void Kex$StackHeap(void) {}

int32_t Kex$storestr(char* buffer, int32_t length, const char* source, int32_t fill) {
  if (!buffer || length < 0) return 1;
  size_t size = static_cast<size_t>(length);
  if (source) {
    // The result is a fixed-width field without a NUL: AB into 5 bytes gives AB and three blanks,
    // and a longer source is cut at length.
    size_t n = std::strlen(source);
    if (n > size) n = size;
    std::memcpy(buffer, source, n);
    std::memset(buffer + n, ' ', size - n);
    return 0;
  }
  int byte = fill < 0 ? 0x00 : fill > 0 ? 0xFF : ' ';
  std::memset(buffer, byte, size);
  return 0;
}

// The caller owns the copy, which gOutstanding does not count.
char* drv_MakeCSTRING(const char* text, int32_t length) {
  const char* start = nullptr;
  size_t size = 0;
  if (!Measure(text, length, &start, &size)) return nullptr;
  char* copy = static_cast<char*>(std::malloc(size + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, start, size);
  copy[size] = '\0';
  return copy;
}

size_t HostStackDepth() { return Stack().size(); }

bool HostPopString(std::string* text, bool* isNull) {
  std::vector<StackEntry>& stack = Stack();
  // On an empty stack both outputs keep their old values and no underflow is counted.
  if (stack.empty()) return false;
  if (text) *text = stack.back().text;
  if (isNull) *isNull = stack.back().null;
  stack.pop_back();
  return true;
}

void HostClearStack() { Stack().clear(); }

void HostUseStringStackForStop() { HostSetStopTextSource(&PopForStop); }

long HostOutstandingTemps() { return gOutstanding.load(); }
long HostStackUnderflows() { return gUnderflows.load(); }
