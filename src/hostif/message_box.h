// The host's message box, shown without an owner window.
#pragma once

#include <cstdint>

// Styles, with the values of the original platform's message boxes.
constexpr uint32_t kMessageBoxOk = 0x00;
constexpr uint32_t kMessageBoxIconExclamation = 0x30;

extern "C" {
// Shows the text under the caption; answers the button chosen (1 OK, 2 Cancel, 6 Yes, 7 No).
int Kex$MessageBox(const char* text, const char* caption, uint32_t style);
}
