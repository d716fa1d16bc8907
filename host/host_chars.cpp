#include "host/host_chars.h"

#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {

int Kex$isftoupper(int c) {
  c &= 0xFF;
  return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

int Kex$isfisalnum(int c) {
  c &= 0xFF;
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int Kex$isfisupper(int c) {
  c &= 0xFF;
  return c >= 'A' && c <= 'Z';
}

int Kex$isfcompare(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n); }

int Kex$isfoemcompare(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n); }

int HostRealToStr(double v, char* out, int width, int decimals, char pad) {
  if (width <= 0 || width > 255 || decimals < 0 || decimals >= 100 || !std::isfinite(v)) return 1;
  char text[400];
  int n = std::snprintf(text, sizeof text, "%.*f", decimals, v);
  if (n < 0 || n > width) return 1;
  const bool negative = text[0] == '-';
  const int fill = width - n;
  if (pad == '0') {
    // Zeros go between the sign and the digits.
    int at = 0;
    if (negative) out[at++] = '-';
    for (int i = 0; i < fill; ++i) out[at++] = '0';
    std::memcpy(out + at, text + (negative ? 1 : 0), static_cast<size_t>(n - (negative ? 1 : 0)));
  } else {
    std::memset(out, ' ', static_cast<size_t>(fill));
    std::memcpy(out + fill, text, static_cast<size_t>(n));
  }
  out[width] = '\0';
  return 0;
}
}
