// Whole numbers as run scripts and LET values write them: an optional leading '-', then decimal
// digits or "0x"/"0X" and hexadecimal digits, nothing else.
#pragma once

#include <cstdint>
#include <string>

// The number `text` writes; false when it is not one or its magnitude exceeds `limit`.
[[nodiscard]] bool ParseScriptNumber(const std::string& text, uint64_t limit, int64_t* out);
