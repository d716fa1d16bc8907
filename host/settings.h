// Settings of the host stand-in: one INI-style file whose path the environment variable
// Q71CLPX_SETTINGS names. Without the variable (or with a file that cannot be read) every key
// has its default.
//
// Format: "[Section]" lines open a section; "key=value" lines inside one set a key; lines
// starting with ';' or '#' are comments; blanks around names and values are ignored; section
// and key names compare without regard to case; the first occurrence of a key wins. The file
// is read again at every query, so a change applies to the next OPEN or CREATE.
//
// Sections in use: [ZRClipper] for the driver (Y2KZERO), [Host] for the stand-in itself
// (OemCodePage, Collation, WideUpperCase; see host/codepages.h).
#pragma once

#include <cstdint>
#include <string>

#include "hostif/profile.h"

constexpr const char* kSettingsVariable = "Q71CLPX_SETTINGS";

// The raw text of a key; false when the key is missing.
bool HostProfileString(const char* section, const char* key, std::string* value);
// The same lookups over a given text (tests, and the file once read).
bool HostProfileStringIn(const std::string& text, const char* section, const char* key,
                         std::string* value);
int32_t HostProfileIntIn(const std::string& text, const char* section, const char* key,
                         int32_t defaultValue);
// The settings file in use: the variable's value, or "" when unset.
std::string HostSettingsPath();
