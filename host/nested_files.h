// The host's own file statements, which re-enter the driver's entry CLIPPER on the calling
// thread. The host library cannot link the driver: the entry is bound at run time
// (HostBindDriverEntry, done by the statement API when it binds to a driver).
//
// Each statement clears the host error first, calls the entry with its operation code and
// argument words, and leaves its outcome for Kex$ERRORCODE, which it also answers. RESET and
// REGET take their position text from the string stack (pushed by the caller); POSITION leaves
// its text there. The key statements find the file through the key's control block; a key
// without one answers 46. Without a bound entry every statement answers 80 (and drops a text the
// caller pushed for it).
#pragma once

#include <cstdint>

#include "hostif/blocks.h"
#include "hostif/nested_statements.h"
#include "hostif/registration_record.h"

// Binds the driver entry the statements call (null unbinds); answers the previous one.
DriverEntry HostBindDriverEntry(DriverEntry entry);
DriverEntry HostBoundDriverEntry();
