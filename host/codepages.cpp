/*
 * Answers case, class, comparison and translation queries on single-byte characters from tables
 * precomputed for one set of settings. Build makes a CharTables, Install publishes it through the
 * atomic gTables, and the character services fetch the set in force through Tables, which reads
 * the settings file on first use. Changes of settings are serialised by gSettingsMutex, while
 * readers need only the atomic pointer once a set is published. A published set must not be
 * modified, since other threads read it without a lock; new settings mean a new set.
 */
#include "host/codepages.h"

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "host/codepage_tables.h"
#include "host/host_chars.h"
#include "host/settings.h"

namespace {

// The tables cover bytes 0x80 to 0xFF, so they are indexed with byte - 0x80.
const uint16_t* UnicodeTable(int32_t codePage) {
  switch (codePage) {
    case 437: return kCp437Unicode;
    case 850: return kCp850Unicode;
    case 852: return kCp852Unicode;
    case 866: return kCp866Unicode;
    case 1250: return kCp1250Unicode;
    case 1251: return kCp1251Unicode;
    case 1252: return kCp1252Unicode;
    default: return nullptr;
  }
}

const uint8_t* DictionaryTable(int32_t codePage) {
  switch (codePage) {
    case 437: return kCp437Dictionary;
    case 850: return kCp850Dictionary;
    case 852: return kCp852Dictionary;
    case 866: return kCp866Dictionary;
    case 1250: return kCp1250Dictionary;
    case 1251: return kCp1251Dictionary;
    case 1252: return kCp1252Dictionary;
    default: return nullptr;
  }
}

// A character that the target code page lacks: box drawing folds to its ASCII outline, as the
// original platform's best-fit translation does; anything else becomes '?'.
uint8_t BestFit(uint16_t u) {
  if (u >= 0x2500 && u <= 0x257F) {
    if (u == 0x2500 || u == 0x2501 || u == 0x2550) return '-';
    if (u == 0x2502 || u == 0x2503 || u == 0x2551) return '|';
    return '+';
  }
  return '?';
}

// One byte-to-byte map from a source code page to a target one.
std::array<uint8_t, 256> TranslationMap(int32_t from, int32_t to) {
  std::array<uint8_t, 256> map{};
  const uint16_t* source = UnicodeTable(from);
  const uint16_t* target = UnicodeTable(to);
  for (int b = 0; b < 256; ++b) map[b] = static_cast<uint8_t>(b);
  for (int b = 0x80; b < 0x100; ++b) {
    const uint16_t u = source[b - 0x80];
    uint8_t out = BestFit(u);
    // BestFit is the last resort: an ASCII value replaces it, and an exact match in the target's
    // upper half replaces either.
    if (u < 0x80) out = static_cast<uint8_t>(u);
    for (int t = 0; t < 0x80; ++t) {
      if (target[t] == u) {
        out = static_cast<uint8_t>(0x80 + t);
        break;
      }
    }
    map[b] = out;
  }
  return map;
}

// Everything the character services read on each call, built once per change of settings.
// The services are called for every key comparison, so they read one pointer.
struct CharTables {
  HostCharSettings settings;
  std::array<uint8_t, 256> oemToAnsi{};
  std::array<uint8_t, 256> ansiToOem{};
  const uint8_t* oemWeights = nullptr;   // null: byte order
  const uint8_t* ansiWeights = nullptr;  // null: byte order
  std::array<uint8_t, 256> upper{};
  std::array<uint8_t, 256> classes{};    // 1 letter or digit, 2 upper-case letter
};

const uint8_t* AnsiUpper(int32_t ansi) {
  switch (ansi) {
    case 1250: return kCp1250Upper;
    case 1251: return kCp1251Upper;
    default: return kCp1252Upper;
  }
}
const uint8_t* AnsiClasses(int32_t ansi) {
  switch (ansi) {
    case 1250: return kCp1250Class;
    case 1251: return kCp1251Class;
    default: return kCp1252Class;
  }
}

// Answers null when memory runs out, otherwise a set that the caller owns. In byte order the
// weight pointers stay null, which Compare takes as a plain memcmp.
CharTables* Build(const HostCharSettings& s) {
  auto* t = new (std::nothrow) CharTables;
  if (t == nullptr) return nullptr;
  t->settings = s;
  t->oemToAnsi = TranslationMap(s.oemCodePage, s.ansiCodePage);
  t->ansiToOem = TranslationMap(s.ansiCodePage, s.oemCodePage);
  if (s.collation == kCollationDictionary) {
    t->oemWeights = DictionaryTable(s.oemCodePage);
    t->ansiWeights = DictionaryTable(s.ansiCodePage);
  }
  for (int c = 0; c < 256; ++c) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool digit = c >= '0' && c <= '9';
    t->upper[c] = static_cast<uint8_t>(lower ? c - 'a' + 'A' : c);
    // 'A' gets 1 | 2 = 3, 'a' and '7' get 1, a space gets 0.
    t->classes[c] = static_cast<uint8_t>((lower || upper || digit ? 1 : 0) | (upper ? 2 : 0));
    // Only the upper half is replaced, so ASCII behaves alike in both modes. The replacements
    // follow the ANSI code page, so wide upper-casing expects ANSI bytes.
    if (s.wideUpperCase && c >= 0x80) {
      t->upper[c] = AnsiUpper(s.ansiCodePage)[c];
      t->classes[c] = AnsiClasses(s.ansiCodePage)[c];
    }
  }
  return t;
}

std::mutex gSettingsMutex;
std::atomic<const CharTables*> gTables{nullptr};

// Each bad value falls back alone: OemCodePage=999 keeps 437 with 1252, while a valid Collation
// beside it still counts. Tables calls this with gSettingsMutex held, so nothing called from here
// may come back into Tables before a set is published.
HostCharSettings FromSettingsFile() {
  HostCharSettings s;
  const int32_t oem = DrvGetProfileInt("Host", "OemCodePage", 437);
  if (HostAnsiCodePageFor(oem) != 0) {
    s.oemCodePage = oem;
    s.ansiCodePage = HostAnsiCodePageFor(oem);
  }
  const int32_t collation = DrvGetProfileInt("Host", "Collation", kCollationByteOrder);
  if (collation == kCollationByteOrder || collation == kCollationDictionary) s.collation = collation;
  s.wideUpperCase = DrvGetProfileInt("Host", "WideUpperCase", 0) != 0;
  return s;
}

// Tables once built are kept for the life of the process: a caller on another thread may still
// read the ones being replaced. Settings change rarely (start-up, tests). Called under
// gSettingsMutex; answers false when memory ran out (the tables in force stay).
bool Install(const HostCharSettings& s) {
  static std::vector<std::unique_ptr<CharTables>> kept;
  std::unique_ptr<CharTables> built(Build(s));
  if (!built) return false;
  try {
    // If push_back throws, built still owns the new tables and frees them on return.
    kept.push_back(std::move(built));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Pairs with the acquire load in Tables: a thread that sees the pointer also sees the filled
  // tables behind it.
  gTables.store(kept.back().get(), std::memory_order_release);
  return true;
}

// The defaults, built without allocating, for when nothing else could be built.
const CharTables& FallbackTables() {
  // The static initialiser runs once, even when several threads arrive together. The weights stay
  // null, so compares use byte order.
  static const CharTables* fallback = [] {
    static CharTables t;
    static const HostCharSettings defaults;
    t.settings = defaults;
    t.oemToAnsi = TranslationMap(defaults.oemCodePage, defaults.ansiCodePage);
    t.ansiToOem = TranslationMap(defaults.ansiCodePage, defaults.oemCodePage);
    for (int c = 0; c < 256; ++c) {
      const bool lower = c >= 'a' && c <= 'z';
      const bool upper = c >= 'A' && c <= 'Z';
      const bool digit = c >= '0' && c <= '9';
      t.upper[c] = static_cast<uint8_t>(lower ? c - 'a' + 'A' : c);
      t.classes[c] = static_cast<uint8_t>((lower || upper || digit ? 1 : 0) | (upper ? 2 : 0));
    }
    return &t;
  }();
  return *fallback;
}

// The first load spares the usual call the mutex. The second, under the mutex, finds a set that
// another thread published while this one waited, so it is not built twice.
const CharTables& Tables() {
  const CharTables* t = gTables.load(std::memory_order_acquire);
  if (t != nullptr) return *t;
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  t = gTables.load(std::memory_order_acquire);
  if (t == nullptr) {
    HostCharSettings s;
    try {
      s = FromSettingsFile();
    } catch (...) {
      s = HostCharSettings{};
    }
    // The fallback is not stored in gTables, so a later call tries the real settings again.
    if (!Install(s)) return FallbackTables();
    t = gTables.load(std::memory_order_acquire);
  }
  return *t;
}

}  // namespace

int32_t HostAnsiCodePageFor(int32_t oemCodePage) {
  switch (oemCodePage) {
    case 437:
    case 850: return 1252;
    case 852: return 1250;
    case 866: return 1251;
    default: return 0;
  }
}

HostCharSettings HostGetCharSettings() { return Tables().settings; }

// The caller's ansiCodePage is ignored: OEM 852 gives 1250 whatever was passed. Both checks come
// before Install, so a refused request leaves the tables in force. False can also mean that memory
// ran out.
bool HostSetCharSettings(const HostCharSettings& settings) {
  HostCharSettings s = settings;
  s.ansiCodePage = HostAnsiCodePageFor(s.oemCodePage);
  if (s.ansiCodePage == 0) return false;
  if (s.collation != kCollationByteOrder && s.collation != kCollationDictionary) return false;
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  return Install(s);
}

void HostReloadCharSettings() {
  HostCharSettings s;
  try {
    // A failed read keeps the tables in force instead of putting the defaults in their place.
    s = FromSettingsFile();
  } catch (...) {
    return;
  }
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  (void)Install(s);
}

bool HostHasCodePage(int32_t codePage) { return UnicodeTable(codePage) != nullptr; }

uint16_t HostCodePageToUnicode(int32_t codePage, uint8_t byte) {
  if (byte < 0x80) return byte;
  const uint16_t* table = UnicodeTable(codePage);
  // An unsupported code page gives the byte back unchanged; HostHasCodePage tells the cases apart.
  return table ? table[byte - 0x80] : byte;
}

// ---- the character services -----------------------------------------------------------------

namespace {

int WeightedCompare(const uint8_t* weights, const void* a, const void* b, size_t n) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < n; ++i) {
    // The first unequal pair decides: weights 40 and 42 give -2. Callers can rely on the sign
    // alone, since the memcmp path promises no more.
    if (x[i] != y[i]) return static_cast<int>(weights[x[i]]) - static_cast<int>(weights[y[i]]);
  }
  return 0;
}

int Compare(const uint8_t* weights, const void* a, const void* b, size_t n) {
  if (weights == nullptr) return std::memcmp(a, b, n);
  return WeightedCompare(weights, a, b, n);
}

// Exactly n bytes are mapped, zero bytes included, and no terminator is added. src and dst may be
// the same buffer, because each byte is read before its place is written.
void Translate(const std::array<uint8_t, 256>& map, const char* src, char* dst, size_t n) {
  if (src == nullptr || dst == nullptr) return;
  for (size_t i = 0; i < n; ++i) {
    dst[i] = static_cast<char>(map[static_cast<uint8_t>(src[i])]);
  }
}

}  // namespace

extern "C" {

// The mask brings a sign-extended char back into the table: -23 & 0xFF is 0xE9.
int Kex$isftoupper(int c) { return Tables().upper[c & 0xFF]; }
int Kex$isfisalnum(int c) { return (Tables().classes[c & 0xFF] & 1) != 0; }
int Kex$isfisupper(int c) { return (Tables().classes[c & 0xFF] & 2) != 0; }

int Kex$isfcompare(const void* a, const void* b, size_t n) {
  return Compare(Tables().ansiWeights, a, b, n);
}

int Kex$isfoemcompare(const void* a, const void* b, size_t n) {
  return Compare(Tables().oemWeights, a, b, n);
}

void HostOemToAnsi(const char* src, char* dst, size_t n) { Translate(Tables().oemToAnsi, src, dst, n); }
void HostAnsiToOem(const char* src, char* dst, size_t n) { Translate(Tables().ansiToOem, src, dst, n); }
}
