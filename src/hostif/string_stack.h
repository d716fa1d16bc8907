// The host's string stack: texts popped as pointer and length, texts pushed as answers, and the
// copies the driver makes of host texts.
#pragma once

#include <cstdint>

extern "C" {

// A popped text: pointer and length. text is null for a null text (Kex$PushNull) and when the
// stack was empty.
struct KexString {
  char* text;
  int32_t length;
};

void Kex$PopTemp(KexString* out);
void Kex$freestr(KexString* text);
// Pushes a copy of `length` bytes (-1: NUL-terminated). A null text pushes a null text.
void Kex$PushString(const char* text, int32_t length);
void Kex$PushCString(const char* text);
void Kex$PushNull(void);
// Moves the top text to the heap. Every text of the stand-in lives on the heap; kept for callers.
void Kex$StackHeap(void);
// Stores a text into a fixed-size buffer of `length` bytes: the source's bytes, then blanks. With
// a null source the buffer is filled by `fill`: 0 blanks, -1 bytes 0x00, 1 bytes 0xFF.
// Answers 0 (1 for a null buffer or a negative length, which change nothing).
int32_t Kex$storestr(char* buffer, int32_t length, const char* source, int32_t fill);
// A NUL-terminated heap copy of a text (length -1: NUL-terminated, -2: length byte first), to be
// freed with free(); null for a null text or when memory runs out.
char* drv_MakeCSTRING(const char* text, int32_t length);
}
