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

#include "hostif/string_stack.h"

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
