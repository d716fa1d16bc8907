// Character, collation and number services of the host stand-in: the only host services the
// engines call.
//
// Defaults follow files written by Clipper programs without a national sort module: collation
// compares unsigned bytes, upper-casing touches ASCII letters only.
#pragma once

#include <cstddef>

extern "C" {

int Kex$isftoupper(int c);
int Kex$isfisalnum(int c);
int Kex$isfisupper(int c);
// Collation compares of n bytes: negative, 0 or positive. The ANSI (isfcompare) and OEM
// (isfoemcompare) forms use the collation tables the settings select.
int Kex$isfcompare(const void* a, const void* b, size_t n);
int Kex$isfoemcompare(const void* a, const void* b, size_t n);

// The host's real-number formatter: v right-aligned in exactly `width` characters with
// `decimals` decimals after a ".", padded on the left with '0' when pad is '0' and with spaces
// otherwise. Writes width characters and a NUL into out (width + 1 bytes). Answers 0, or 1 when
// the number does not fit the width (out is then unspecified).
int HostRealToStr(double v, char* out, int width, int decimals, char pad);
}
