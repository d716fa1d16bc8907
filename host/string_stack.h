// The host's string stack: texts that statements pass to the driver and answers the driver gives
// back. One stack per thread, as the host keeps one per thread of the application.
//
// Every push copies the text. Kex$PopTemp moves the top text into a descriptor that owns a
// NUL-terminated heap copy until Kex$freestr gives it back; the stand-in counts the descriptors
// not yet given back, so that tests can check that the driver balances the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// ---- C++ side for tests, the statement API and the tool --------------------------------------

// Depth of the calling thread's stack.
size_t HostStackDepth();
// Pops the top text of the calling thread's stack; false when it is empty. *isNull tells a null
// text from an empty one.
bool HostPopString(std::string* text, bool* isNull = nullptr);
void HostClearStack();
// Descriptors popped by Kex$PopTemp and not yet given back with Kex$freestr (all threads).
long HostOutstandingTemps();
// Number of pops of an empty stack so far (all threads).
long HostStackUnderflows();
// Makes Kex$STOP take its text from this stack (done when the library is loaded).
void HostUseStringStackForStop();
