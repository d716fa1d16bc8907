// The access mode of OPEN and SHARE, as the host passes it (a DOS open mode):
//
//   bits 0x03  access: 0 read only, 1 write only, 2 read and write
//   bits 0x70  sharing: 0x10 deny all, 0x20 deny write, 0x30 deny read, 0x40 deny none
//
// and what it makes of the table's open flags (the table engine's OpenMode bits):
//
//   access bits 0                                  0x100  read only
//   bit 0x10 clear and bit 0x40 set                0xE00  shared, direct write, auto-locking
//   BUFFERS 0 and no bit above 0x1F                0x1000 direct write without its buffer
//
// Only deny none (0x40) shares the table; modes 0, 0x10, 0x20 and 0x30 open it exclusively.
// The indexes open with these flags alone, the table and the memo file joined with the option
// flags (the dialect, 6).
#pragma once

#include <cstdint>

#include "hostif/blocks.h"

constexpr int32_t kAccessBits = 0x03;
constexpr int32_t kShareDenyAll = 0x10;
constexpr int32_t kShareDenyWrite = 0x20;
constexpr int32_t kShareDenyNone = 0x40;
constexpr int32_t kAccessModeHighBits = ~0x1F;

// The table's open flags for an access mode and a BUFFERS value.
int32_t TableOpenFlags(int32_t accessMode, int32_t buffers);

// After a successful OPEN: the access mode and the file status bits the driver keeps, 0x0080
// (opened deny-write or deny-all: sharing bit 0x10 or 0x20) and 0x0040 (opened with write access).
void RecordOpenedMode(Drv_FCB* file, int32_t accessMode);

// The mode the file is activated with after a successful OPEN: the access mode, 0x40 for mode 0.
int32_t ActivationMode(int32_t accessMode);
