// The driver-string services of the host stand-in (grammar in hostif/driver_strings.h).
//
// drv_NextDrvStr keeps one walk position per driver-file block: the driver string it walks and
// the offset of the next switch. A walk starts at the first switch when the caller's buffer is
// empty (a new walk begins with a zeroed buffer; later calls find the previous switch in it), when
// the block's driver string was replaced, and after a walk reached the end.
#include "hostif/driver_strings.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <strings.h>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSeparator(char c) { return IsBlank(c) || c == '/'; }

size_t SkipBlanks(const char* s, size_t i) {
  while (IsBlank(s[i])) ++i;
  return i;
}

size_t WordEnd(const char* s, size_t i) {
  while (s[i] && !IsSeparator(s[i])) ++i;
  return i;
}

bool SameWord(const char* s, size_t n, const char* word) {
  return std::strlen(word) == n && strncasecmp(s, word, n) == 0;
}

// A number (an optional sign and digits) or ON, OFF, YES, NO in any case.
bool IsValueWord(const char* s, size_t n) {
  if (SameWord(s, n, "ON") || SameWord(s, n, "OFF") || SameWord(s, n, "YES") ||
      SameWord(s, n, "NO"))
    return true;
  size_t i = (n > 0 && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i == n) return false;
  for (; i < n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The value of the switch whose NAME ends at `nameEnd`: true with its bounds when one follows.
bool ValueAfterName(const char* s, size_t nameEnd, size_t* begin, size_t* end) {
  size_t i = SkipBlanks(s, nameEnd);
  if (s[i] == '=') {
    *begin = SkipBlanks(s, i + 1);
    *end = WordEnd(s, *begin);
    return true;
  }
  if (i == nameEnd || s[i] == '\0' || s[i] == '/') return false;
  size_t wordEnd = WordEnd(s, i);
  if (!IsValueWord(s + i, wordEnd - i)) return false;
  *begin = i;
  *end = wordEnd;
  return true;
}

// One switch as NAME or NAME=VALUE.
struct Switch {
  std::string token;
  bool named = false;
  size_t next = 0;  // where the following switch may start
};

// The switch at or after `from`; false when only separators remain.
bool ScanSwitch(const char* s, size_t from, Switch* out) {
  size_t i = from;
  while (IsSeparator(s[i])) ++i;
  if (s[i] == '\0') return false;
  size_t nameEnd = i;
  while (s[nameEnd] && !IsSeparator(s[nameEnd]) && s[nameEnd] != '=') ++nameEnd;
  out->token.assign(s + i, nameEnd - i);
  out->named = nameEnd > i;
  out->next = nameEnd;
  size_t begin = 0, end = 0;
  if (ValueAfterName(s, nameEnd, &begin, &end)) {
    out->token += '=';
    out->token.append(s + begin, end - begin);
    out->next = end;
  }
  return true;
}

struct Walk {
  const char* text = nullptr;
  size_t offset = 0;
};

std::mutex gMutex;
std::map<const Drv_FCB*, Walk> gWalks;

}  // namespace

extern "C" int32_t drv_NextDrvStr(Drv_FCB* file, char* buffer, int32_t* size) {
  if (!buffer || !size || *size < 1) return 1;
  const bool fresh = buffer[0] == '\0';
  buffer[0] = '\0';
  if (!file) return 0;
  const char* text = file->driverString;
  std::lock_guard<std::mutex> lock(gMutex);
  Walk& walk = gWalks[file];
  if (fresh || walk.text != text) walk = Walk{text, 0};
  Switch found;
  if (!text || !ScanSwitch(text, walk.offset, &found)) {
    gWalks.erase(file);
    return 0;
  }
  walk.offset = found.next;
  size_t room = static_cast<size_t>(*size) - 1;
  size_t n = found.token.size() < room ? found.token.size() : room;
  std::memcpy(buffer, found.token.data(), n);
  buffer[n] = '\0';
  return found.named && n == found.token.size() ? 0 : 1;
}

extern "C" int32_t drv_hasEqualSign(char** position) {
  if (!position || !*position) return 0;
  size_t begin = 0, end = 0;
  if (!ValueAfterName(*position, 0, &begin, &end)) return 0;
  *position += begin;
  return 1;
}
