// Remote-file hooks: function pointers the host fills in only when a remote-file module is
// present. Unset (null) by default. Tests install a fake remote module.
//
// CallRemoteFile's further arguments depend on the operation:
//   DESTROY, OPEN, SHARE          (word)
//   SETk, SETkk                   (key ordinal)
//   RESETf, RESETk                (key ordinal or 0, const char* position, int32 length)
//   POSITIONf, POSITIONk          (key ordinal or 0, const char** answer, int32* length)
//   SEND                          (const char* command, intptr_t 0, const char** answer,
//                                  int32* length)
//   PROPSET                       (int32 property number, word, uint32* status word)
//   every other operation         nothing
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostif/blocks.h"
#include "hostif/remote_hooks.h"

// A fake remote module for tests: knows one driver name; files get a remote handle unless
// refuseFiles is set; every call is recorded and answered with `answer` (or answers[op]).
struct FakeRemoteCall {
  int32_t operation;
  std::vector<intptr_t> words;  // the numeric further arguments
  std::string text;             // RESET position, SEND command
};

struct FakeRemoteModule {
  std::string driverName = "Clipper";
  bool refuseFiles = false;
  int32_t answer = 0;
  std::string positionAnswer = "7";  // text answered by POSITION and SEND
  uint32_t statusAnswer = 0;         // status word answered by PROPSET
  // What happened.
  std::vector<FakeRemoteCall> calls;
  std::vector<std::string> lookups;  // "driver|remote" for every FindRemoteDriver
  int destroyed = 0;
};

// Installs the fake (not owned) into the four hooks; null unsets them.
void HostInstallFakeRemote(FakeRemoteModule* module);
