// Character, collation and number services of the host stand-in: the only host services the
// engines call.
//
// Defaults follow files written by Clipper programs without a national sort module: collation
// compares unsigned bytes, upper-casing touches ASCII letters only. host/codepages.h describes
// the settings that change them.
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

// OEM/ANSI translation of n bytes between the code pages the settings select (437 and 1252 by
// default). src and dst may be the same buffer. Bytes below 0x80 are kept; a character the
// target code page lacks becomes '?' (box drawing: '+', '-' or '|').
void HostOemToAnsi(const char* src, char* dst, size_t n);
void HostAnsiToOem(const char* src, char* dst, size_t n);

// The host's real-number formatter: v right-aligned in exactly `width` characters with
// `decimals` decimals after a ".", padded on the left with '0' when pad is '0' and with spaces
// otherwise (a '0' pad goes between the sign and the digits). Writes width characters and a
// NUL into out (width + 1 bytes). The digits are those of the shortest decimal text that reads
// back as v (so every digit the double holds is kept: 9007199254740991 stays ...991), rounded
// half away from zero at the last decimal: 2.675 shows as 2.68 with two decimals, not as the
// 2.67 its binary value would give. A value that rounds to zero shows no sign.
// Answers 0, or 1 when the number does not fit the width (out then holds width '*'), when the
// value is not finite, or when width is outside 1..255 or decimals outside 0..99 (out then
// holds width '*' when width is in 1..255, else is untouched).
int HostRealToStr(double v, char* out, int width, int decimals, char pad);
}
