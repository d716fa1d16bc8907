// Error state of the host stand-in: the host error code, the file that failed, the engine code
// and message attached to a file error, the host's texts for its codes, localised messages by
// number, and Kex$STOP.
//
// The state is per thread, as the host keeps it: a nested file statement leaves its outcome on
// the calling thread for Kex$ERRORCODE, and a call on another thread never sees it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostif/error_services.h"

// ---- C++ side of the stand-in (tests and the tool) --------------------------------------------

// The file named by the last Kex$SetErrorFile on this thread (null when none).
HostFile* HostErrorFile();
// The text and code given to the last Kex$setfileerror (empty when none).
std::string HostFileErrorCode();
std::string HostFileErrorMessage();

// Localised messages: `text` null removes the entry. Process-wide.
void HostSetLocalizedMessage(int32_t id, const char* text);
void HostClearLocalizedMessages();

// Kex$STOP takes its text from the host's string stack. The string stack installs the routine
// that pops its top text; without one Kex$STOP shows an empty text. The routine answers false
// when the stack is empty.
using HostPopTextRoutine = bool (*)(std::string* text);
void HostSetStopTextSource(HostPopTextRoutine pop);
// Shows a text as Kex$STOP does, without the string stack.
void HostStop(const char* text);
// Every text Kex$STOP showed in this process, oldest first; and a way to forget them.
std::vector<std::string> HostStopTexts();
void HostClearStopTexts();
