// The registration record Clip$DrvReg, which the host reads once when it loads the driver: names,
// entry address, capability bits, the host's limits, the sizes of the four control blocks and the
// lists of supported operation codes.
//
// Layout (byte-packed, little-endian; exact in the i386 build, 191 bytes):
//   0x00 21  driver name, NUL-padded: "Clipper"
//   0x15 13  module file name, NUL-padded: "Q71CLPX.DLL"
//   0x22 41  free text, NUL-padded
//   0x4b 31  description, NUL-padded: "Clipper"
//   0x6a  4  address of CLIPPER
//   0x6e  4  capability bits 0x0095ADB1
//   0x72 28  host-defined limit bytes
//   0x8e  4  size of Drv_FLD (75)      0x92 4 size of Drv_KCB (59)
//   0x96  4  size of Drv_MCB (41)      0x9a 4 size of Drv_FCB (245)
//   0x9e 12  zero
//   0xaa  4  address of the supported-operation list
//   0xae 13  second module name, NUL-padded: "Q71CLPSX.DLL"
//   0xbb  4  address of the design-time entry
// In 64-bit builds the two addresses are pointer-wide and the size fields carry the real sizes
// of the blocks the driver allocates.
#pragma once

#include <cstdint>

#include "hostif/blocks.h"

struct DesignInterface;  // the design-time interface object

extern "C" {
using DriverEntry = intptr_t (*)(int32_t operation, HostFile* file, const uintptr_t* arguments);
using DesignEntry = DesignInterface* (*)();
}

struct Q71_HOST_BLOCK DrvReg {
  char driverName[21];
  char moduleName[13];
  char freeText[41];
  char description[31];
  DriverEntry entry;
  uint32_t capabilities;
  uint8_t limits[28];
  int32_t fieldBlockSize;
  int32_t keyBlockSize;
  int32_t memoBlockSize;
  int32_t fileBlockSize;
  uint8_t zero9e[12];
  const uint8_t* operations;
  char secondModuleName[13];
  DesignEntry designEntry;
};

#if Q71_BYTE_PACKED_BLOCKS
static_assert(offsetof(DrvReg, moduleName) == 0x15);
static_assert(offsetof(DrvReg, freeText) == 0x22);
static_assert(offsetof(DrvReg, description) == 0x4b);
static_assert(offsetof(DrvReg, entry) == 0x6a);
static_assert(offsetof(DrvReg, capabilities) == 0x6e);
static_assert(offsetof(DrvReg, limits) == 0x72);
static_assert(offsetof(DrvReg, fieldBlockSize) == 0x8e);
static_assert(offsetof(DrvReg, keyBlockSize) == 0x92);
static_assert(offsetof(DrvReg, memoBlockSize) == 0x96);
static_assert(offsetof(DrvReg, fileBlockSize) == 0x9a);
static_assert(offsetof(DrvReg, zero9e) == 0x9e);
static_assert(offsetof(DrvReg, operations) == 0xaa);
static_assert(offsetof(DrvReg, secondModuleName) == 0xae);
static_assert(offsetof(DrvReg, designEntry) == 0xbb);
static_assert(sizeof(DrvReg) == 191);
#endif
