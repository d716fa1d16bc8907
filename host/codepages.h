// Character settings of the host stand-in: the OEM/ANSI code-page pair of the translation, the
// collation table of the compares, and how far upper-casing reaches.
//
// Defaults: OEM code page 437 with ANSI 1252; collation in unsigned byte order (what files
// written by Clipper programs without a national sort module expect); upper-casing of ASCII
// letters only. They come from the [Host] section of the settings file (host/settings.h) when
// first needed:
//   OemCodePage=437|850|852|866   the pair 437/1252, 850/1252, 852/1250 or 866/1251
//   Collation=0|1                 0 byte order; 1 dictionary order of the code page (accented
//                                 letters beside their base letter, upper before lower case)
//   WideUpperCase=0|1             1 also upper-cases the ANSI code page's accented letters.
//                                 This changes key bytes: indexes built with it differ from
//                                 those that Clipper programs build over the same data.
// The OEM compare (Kex$isfoemcompare) collates by the OEM code page, the ANSI compare
// (Kex$isfcompare) by the ANSI one.
#pragma once

#include <cstdint>

enum HostCollation : int32_t {
  kCollationByteOrder = 0,
  kCollationDictionary = 1,
};

struct HostCharSettings {
  int32_t oemCodePage = 437;
  int32_t ansiCodePage = 1252;  // follows the OEM code page
  int32_t collation = kCollationByteOrder;
  bool wideUpperCase = false;
};

// The ANSI code page that pairs with an OEM one, or 0 when the OEM code page is not supported.
int32_t HostAnsiCodePageFor(int32_t oemCodePage);

// The settings in force (read from the settings file on first use).
HostCharSettings HostGetCharSettings();
// Puts settings in force; false (nothing changed) for an unsupported code page or collation.
// The ANSI code page is derived from the OEM one.
bool HostSetCharSettings(const HostCharSettings& settings);
// Reads the [Host] settings again; unsupported values keep the defaults.
void HostReloadCharSettings();

// Whether the code page has a table here (437, 850, 852, 866, 1250, 1251, 1252).
bool HostHasCodePage(int32_t codePage);
// The Unicode value of a byte of a supported code page (bytes below 0x80 are ASCII).
uint16_t HostCodePageToUnicode(int32_t codePage, uint8_t byte);
