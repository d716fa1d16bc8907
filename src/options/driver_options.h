// The driver options that OPEN and CREATE read: a file's driver string (grammar in
// hostif/driver_strings.h), then the process-wide settings default.
//
//   option        Drv_FCB field               with a value                       alone
//   BUFFERS       buffers (0xad)              the value as a decimal integer     no change
//                                             (not a number: 0)
//   IGNORESTATUS  engine flag 0x80 (0x9f)     off for a value beginning "OFF",   no change
//                                             else on
//   ZEROY2K       the table engine's process- on for a value beginning "ON",     no change
//                 wide flag (DbfSetZeroY2K)   else off
//   RECOVER       -                           nothing                            recall every
//                                                                                deleted record
// An option matches a switch that begins with its full name (upper-cased first); other switches
// change nothing. The answer text of an option is its state before the switch changed it (none
// for RECOVER).
//
// The settings key Y2KZERO of section ZRClipper turns ZEROY2K on after the driver string when
// it is not 0, so it overrides a ZEROY2K=OFF there and can only turn the option on.
#pragma once

#include <cstdint>
#include <string>

#include "hostif/blocks.h"

// What the loading of the options leaves for the caller: RECOVER acts on the open table, so at
// OPEN it runs once the table is open (RecoverDeletedRecords), and at CREATE it has nothing to do.
struct LoadedOptions {
  bool recover = false;
};

// Applies every usable switch of the driver string, in order, until the first unusable one; the
// outcome of each switch is not passed on. Then the settings default.
void LoadDriverOptions(Drv_FCB* file, LoadedOptions* loaded);

// The answer text of one option.
struct OptionAnswer {
  bool given = false;
  std::string text;
};

// One switch (upper-cased in place), acting at once: 0 or a mapped host code (a RECOVER on a
// file whose table is not open answers the mapped -213).
[[nodiscard]] int32_t ApplyDriverOption(Drv_FCB* file, char* token, OptionAnswer* answer);

// Recalls every deleted record of the file's open table, from the first, stopping at the first
// failure: 0 or that engine code (not mapped). Keys in the indexes are not touched.
[[nodiscard]] int32_t RecoverDeletedRecords(Drv_FCB* file);
