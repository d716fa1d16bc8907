// Error state services of the host: the host error code and the file that failed, the engine
// code and message attached to a file error, the host's texts for its codes, localised messages
// by number, and Kex$STOP; with the saved error state that ErrorBlock keeps.
#pragma once

#include <cstdint>
#include <string>

struct HostFile;  // the host's file object (hostif/blocks.h)

extern "C" {

// Sets the host error code of the calling thread (0 clears the code but not the file).
void Kex$seterror(int32_t code);
// Names the file that failed (may be null).
void Kex$SetErrorFile(HostFile* file);
// Clears code, file and attached file error.
void Kex$clearerror(void);
// The host error code left by the last statement on this thread; 0 = success.
int32_t Kex$ERRORCODE(void);
// Attaches an engine code (as decimal text, e.g. "-212") and a message to the host's file error.
// Either may be null (kept as "").
void Kex$setfileerror(const char* codeText, const char* message);
// The host's own text for a host code (never null; an unknown code gets "Error <code>").
// The text stays valid until the next call on the same thread.
const char* Kex$err_message(int32_t code);
// A localised message by number, or null when the host has none (the stand-in has none until a
// test or a settings file provides one with HostSetLocalizedMessage).
const char* Kex$IsfGetMsg(int32_t id);
// Shows the text on top of the host's string stack to the user (through the user interface,
// the host's user interface) and pops it. The stand-in never ends the process: it records the text and returns.
void Kex$STOP(void);
}

// A copy of one thread's error state, as ErrorBlock::save takes it.
struct HostErrorSnapshot {
  int32_t code = 0;
  HostFile* file = nullptr;
  std::string fileErrorCode;     // the text given to Kex$setfileerror
  std::string fileErrorMessage;  // the message given to Kex$setfileerror
  bool hasFileError = false;
};

HostErrorSnapshot HostSaveErrorState();
void HostRestoreErrorState(const HostErrorSnapshot& saved);
