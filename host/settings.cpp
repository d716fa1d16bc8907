/*
 * Looks up keys in an INI-style text, either one handed in or the file named by an environment
 * variable. HostProfileString and DrvGetProfileInt read the whole file and pass its text to the
 * *In functions, which scan it line by line from the top. Nothing is cached between calls. Integer
 * lookups run the found text through ParseProfileInt and fall back to the caller's default when
 * the file or key is missing.
 */
#include "host/settings.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Digits after an optional sign; 0x for hex. Saturates at the int32 limits.
int32_t ParseProfileInt(std::string_view s) {
  s = Trim(s);
  // One matching pair of quotes is removed, so "12" in quotes reads as 12.
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    s = Trim(s.substr(1, s.size() - 2));
  }
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // The prefix counts only when a hex digit follows: 0x1F gives 31, while 0xg is read as decimal
  // and stops at the x with 0.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') &&
      std::isxdigit(static_cast<unsigned char>(s[2]))) {
    base = 16;
    s.remove_prefix(2);
  }
  int64_t value = 0;
  for (char c : s) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
      digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    } else {
      // The first other character ends the number: 12abc gives 12, and a text without digits gives
      // 0.
      break;
    }
    value = value * base + digit;
    // Capping at 2147483648 on every step keeps the next multiplication within int64, and still
    // lets -2147483648 come out exactly after the sign is applied.
    if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<int32_t>(value);
}

bool ReadSettingsFile(std::string* text) {
  const std::string path = HostSettingsPath();
  if (path.empty()) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

}  // namespace

std::string HostSettingsPath() {
  const char* path = std::getenv(kSettingsVariable);
  return path ? std::string(path) : std::string();
}

bool HostProfileStringIn(const std::string& text, const char* section, const char* key,
                         std::string* value) {
  if (section == nullptr || key == nullptr) return false;
  std::string_view rest(text);
  bool inSection = false;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    // Without a newline, end is npos and substr takes the whole rest. Trim also removes the
    // carriage return of a CRLF line.
    std::string_view line = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      // A header without a closing bracket matches no section, so the keys below it are skipped
      // until the next header.
      inSection = close != std::string_view::npos && SameName(Trim(line.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection) continue;
    size_t eq = line.find('=');
    // Only the first equals sign splits the line: a=b=c has the key a and the value b=c.
    if (eq == std::string_view::npos || !SameName(Trim(line.substr(0, eq)), key)) continue;
    if (value) *value = std::string(Trim(line.substr(eq + 1)));
    return true;
  }
  return false;
}

int32_t HostProfileIntIn(const std::string& text, const char* section, const char* key,
                         int32_t defaultValue) {
  std::string value;
  // A key that is present but empty does not give the default: its text parses to 0.
  if (!HostProfileStringIn(text, section, key, &value)) return defaultValue;
  return ParseProfileInt(value);
}

bool HostProfileString(const char* section, const char* key, std::string* value) {
  std::string text;
  return ReadSettingsFile(&text) && HostProfileStringIn(text, section, key, value);
}

extern "C" int32_t DrvGetProfileInt(const char* section, const char* key, int32_t defaultValue) {
  // Building the strings can throw, and an exception must not cross the C interface.
  try {
    std::string text;
    if (!ReadSettingsFile(&text)) return defaultValue;
    return HostProfileIntIn(text, section, key, defaultValue);
  } catch (...) {
    return defaultValue;  // out of memory: as if the file were not there
  }
}
