// The declaration blocks of a driver-file block: one Drv_FLD per entry of the host's record
// layout (groups included, members after their group), one Drv_KCB per key and one Drv_MCB per
// memo, built from the host's declarations with the driver's limits:
//
//   keys per file            1023          DFSetKeyerror  code 2
//   memos per file           1023          DFSetMemoerror code 2
//   memo size                65,535 bytes  DFSetMemoerror code 3 (the most a memo read returns)
//   size of one field        8192 bytes    DFSetFielderror code 5, attribute "DIM"
//   record (fields that do not lie over others)  8192 bytes   code 5, attribute "SIZE"
//   element of a type 0x12 field  2048 bytes                   code 4
//   a field without label and NAME in a file that may be created  code 1 (memos and keys too)
//   an array that does not lie over others  code 3;  an unknown type  code 2
//   a memo of bytes (0x02)  memo code 6;  a BLOB (0x04)  memo code 4
// A report's non-zero answer ends the building with it; 0 lets it go on (the reported entry
// still moves the running end of storage; after a name or array report its type-specific part
// is skipped, after a type or element report its size is still checked).
//
// Refused with 75 without a report (the layout cannot be used at all): entry 0 not a group; a
// field starting beyond the storage described so far, or lying over storage where no earlier
// entry of its level starts; element sizes other than 1, 4, 4, 8 for types 1, 4, 6, 9; a size
// or dimension below 1; a field reaching past the host's record; a key component outside
// 1..NFields, naming a group, a field without a DBF column or an array; a KEY (not an INDEX)
// without components.
//
// Engine handles of a new block (table, memo file, every key's index) are -1: nothing is open.
#pragma once

#include <cstdint>

#include "hostif/blocks.h"

// Builds the three kinds of block on a block whose record, attributes and texts are set.
// 0 or a host code; on failure the counts say how many blocks were filled, so that only those
// are released.
[[nodiscard]] int32_t BuildDeclarationBlocks(Drv_FCB* file);
// Frees the declaration blocks and clears the host objects' links to them (slots, buffers).
void FreeDeclarationBlocks(Drv_FCB* file);
