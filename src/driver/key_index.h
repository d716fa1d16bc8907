// The index file of each host key: its name, the completion of a new key before its file is
// created, creating, opening, checking against the declaration and closing it.
//
// Key block fields used (Drv_KCB): label, index file name (0x26), key type (0x2a), expression
// (0x2e), key length (0x32), the open bit and the computed bit of the state (0x21), the engine
// handle of the open index (0x22), the dynamic flag (0x40 of 0x14) and the per-component marks.
// From the file block: the table name (0x00), the open flags of the last open (0xa9), the
// page-buffer option (0xad) and, for inference, the open table (0xa5).
//
// Invariant: a key's engine handle is -1 whenever its key holds no open engine index (the frame
// builds keys with -1; CloseKeyIndex resets it). Engine handles start at 0 and are reused, so a
// handle left behind would name another file's index.
//
// The computed bit always equals KeyIsComputed (key_names.h) once a key is set up: a key is
// computed from the record unless its expression, in normal form, is exactly its one
// component's column name.
#pragma once

#include <cstdint>

#include "hostif/blocks.h"

// Sets the key's index file name from its label: the text after the label's last ':', in the
// table's directory (the table name up to its last '/' or '\') unless it names a directory of its
// own, upper-cased when it does not, completed with drv_ChkName and ".NTX". 0, the drv_ChkName
// code (45) or 8.
[[nodiscard]] int32_t NameKeyIndex(const Drv_FCB* file, Drv_KCB* key);

// Whether two completed index file names name one file for the programs that share the set:
// equal ignoring ASCII case, '/' and '\' alike. CREATE refuses such a pair (the second index
// would replace the first where names ignore case); NameKeyIndex's caller compares the name of
// each key with those of the earlier keys.
bool SameIndexFileName(const char* a, const char* b);

// Before a key's file is created (and before a build): ParseKeyName; NameKeyIndex when no index
// file name resulted; GenerateExpression when the NAME gave no expression; RegisterExpression;
// InferKeyType. The table must be open (fcb->table): the inference evaluates the expression
// over sample values. 0 or the first step's error: -207, 45, 8 (names), 76 (expression), 47
// (type).
[[nodiscard]] int32_t PrepareNewKey(Drv_FCB* file, Drv_KCB* key);

// Creates the key's index file with NtxCreate: its name, its key type with the unique option when
// the key does not allow duplicates, its expression (in normal form), its key length and the
// decimals of its first component's field. The result of NtxCreate; nothing stays open. A key not
// prepared (no index file name or expression) answers 46.
[[nodiscard]] int32_t CreateKeyIndex(Drv_FCB* file, Drv_KCB* key);

// Opens the key's index (when it holds none) with the file's open flags (0xa9) into the key's
// engine handle. Only a result of 0 marks it open and gives it the page-buffer option (when not
// 0; the option becomes the number of buffers obtained). The result of NtxOpen: on the warning
// 207 the index is open in the engine and held by the key's handle but not marked open: the
// caller either adopts it (AdoptKeyIndex) or closes it (CloseKeyIndex). A key that holds its
// index already answers 0 (207 while it is not adopted) and nothing changes. A key without index
// file name answers 46.
[[nodiscard]] int32_t OpenKeyIndex(Drv_FCB* file, Drv_KCB* key);
// Marks the index the key's handle holds open and gives it the page-buffer option.
void AdoptKeyIndex(Drv_FCB* file, Drv_KCB* key);

// Checks an opened index against the key and completes the key from it (the table must be open):
//  1. the index information (engine errors returned);
//  2. a key without expression takes the file's; otherwise both must be equal in normal form
//     ("UPPER(NAME)" matches the stored "Upper( NAME )"), else 47;
//  3. RegisterExpression (76);
//  4. the key type the expression gives over sample values; a type the NAME gave must be it,
//     else 47; an evaluation failure is 47;
//  5. an N key: when the first component's field has no DBF type decided it takes the file's
//     decimals, otherwise its decimals must be the file's, else 47 (0 decimals are decimals);
//  6. the computed bit (KeyIsComputed);
//  7. key length: a C key takes the file's key size (other programs' widths differ from our
//     sample evaluation; keys are padded or cut to it); an N or D key whose inferred length
//     differs from the file's is 47; a type given by the NAME takes the file's key size;
//  8. NegativeOrderTest.
// A failure after the key took the file's expression removes it again. 0 or the first error.
[[nodiscard]] int32_t CheckKeyIndex(Drv_FCB* file, Drv_KCB* key);

// Closes the index the key holds, if any: NtxClose, then the handle is -1 and the open bit clear;
// a dynamic index's file is deleted. Closing a key that holds none answers 0 and touches nothing,
// any number of times. When NtxClose fails (a flush), the index stays held and open so that a
// later close can try again, and its error is answered.
[[nodiscard]] int32_t CloseKeyIndex(Drv_KCB* key);

// Frees the index file name and the expression (both null afterwards); key length and key type
// become 0. They are derived again at the next OPEN.
void ReleaseKeyTexts(Drv_KCB* key);
