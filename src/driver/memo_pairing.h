// Memos and their pointer fields, and the memo file of a table.
//
// A memo pairs with the first host field that has a DBF column and whose name part (prefix and
// '=' form removed, upper case) equals the memo's pairing name: its NAME upper-cased, or for a
// memo without NAME its label after the last ':' (as fields and keys fall back to their
// labels). The field must be mapped to M and be a LONG (a 32-bit block number) or a character
// field of exactly 10 bytes; the memo then knows the field's place in the record buffer and
// its DBF column, and the field its memo.
//
// The memo file is the table's name with its extension replaced by ".DBT" (".DBT" added when it
// has none), completed with drv_ChkName: "CUST.DBF" gives "CUST.DBT", never "CUST.DBF".
#pragma once

#include <cstdint>
#include <string>

#include "hostif/blocks.h"

// The upper-case name a memo pairs by; "" when it has neither NAME nor label.
std::string MemoPairingName(const Drv_MCB* memo);
// The first memo of the file whose pairing name is `name` (upper case), or null.
const Drv_MCB* FindMemoNamed(const Drv_FCB* file, const std::string& name);

// The memo file name of a table name, before completion.
std::string MemoFileNameOf(const char* tableName);

// Sets the memo file name (Drv_FCB 0xc1) and pairs every memo: 0, the drv_ChkName code, 75 (a
// field of that name not mapped to M, or of the wrong kind or size), 47 (a memo without a name
// or without a field of its name), or 8. Needs no open table: it runs before anything is
// created. The walk stops at the first error.
[[nodiscard]] int32_t PairMemos(Drv_FCB* file);
