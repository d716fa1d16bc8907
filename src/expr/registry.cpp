#include "expr/registry.h"

#include <cstring>
#include <new>

#include "table/engine_state.h"
#include "table/immortal.h"

namespace {

struct FunctionRegistry {
  std::vector<RegistryEntry> entries;  // sorted; capacity managed by RegistryInsert
  size_t capacity = 0;                 // 0 until the first insertion
  bool hookInstalled = false;
};

// Never destroyed, as the engine state whose shutdown hook empties it (RegistryRelease).
FunctionRegistry& Registry() {
  static Immortal<FunctionRegistry> registry;
  return registry.value;
}

// Compares text[0..length) with the entry's name over the name's length. A text that ends
// inside the name counts as smaller (the end of the text reads as a terminator).
int CompareWithName(const char* text, size_t length, const std::string& name) {
  const size_t n = name.size();
  const size_t common = length < n ? length : n;
  int c = std::memcmp(text, name.data(), common);
  if (c != 0) return c;
  return length < n ? -1 : 0;
}

}  // namespace

RegistrySearch RegistryFind(const char* text, size_t length) {
  const std::vector<RegistryEntry>& entries = Registry().entries;
  RegistrySearch result;
  size_t low = 0;
  size_t high = entries.size();  // half-open range [low, high)
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    const int c = CompareWithName(text, length, entries[middle].name);
    if (c == 0) {
      result.found = true;
      result.position = middle;
      return result;
    }
    if (c < 0) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  result.position = low;
  return result;
}

int32_t RegistryInsert(const char* name, ExprHandler handler) {
  FunctionRegistry& registry = Registry();
  const size_t length = std::strlen(name);
  // The insertion point by whole-name byte order (for the prefix-free known names it is the
  // point the prefix search answers); an equal name is a duplicate. The table is small (at
  // most the 17 registered known names), so a scan is as good as a search here.
  size_t position = 0;
  while (position < registry.entries.size()) {
    const int c = registry.entries[position].name.compare(0, std::string::npos, name, length);
    if (c == 0) return kStatusAlreadyRegistered;
    if (c > 0) break;
    ++position;
  }
  try {
    if (registry.capacity == 0) {
      registry.entries.reserve(kRegistryInitialCapacity);
      registry.capacity = kRegistryInitialCapacity;
    } else if (registry.entries.size() == registry.capacity) {
      registry.entries.reserve(registry.capacity + kRegistryGrowth);
      registry.capacity += kRegistryGrowth;
    }
    RegistryEntry entry;
    entry.name.assign(name, length);
    entry.handler = handler;
    registry.entries.insert(registry.entries.begin() + static_cast<std::ptrdiff_t>(position),
                            std::move(entry));
  } catch (const std::bad_alloc&) {
    return SetEngineError(kErrNoMemory);
  }
  if (!registry.hookInstalled) {
    AddShutdownHook(&RegistryRelease);
    registry.hookInstalled = true;
  }
  return 0;
}

const RegistryEntry* RegistryEntryAt(size_t position) {
  const std::vector<RegistryEntry>& entries = Registry().entries;
  return position < entries.size() ? &entries[position] : nullptr;
}

size_t RegistryCount() { return Registry().entries.size(); }
size_t RegistryCapacity() { return Registry().capacity; }

void RegistryRelease() {
  FunctionRegistry& registry = Registry();
  std::vector<RegistryEntry>().swap(registry.entries);
  registry.capacity = 0;
}
