// The DBF columns of a declaration: which host field occupies which column, and the column list
// a new table is created with.
//
// Columns are numbered 0, 1, 2, ... in declaration order over the fields that neither lie over
// earlier storage nor are groups; those get column -1.
//
// The column list (Drv_FCB 0xed/0xf1) is made when the block is built. A declaration fault that
// stops BuildCreateFields leaves no list and the count kColumnListFaulty, so that CREATE makes
// nothing (a table without the columns after the faulty field could never be opened with its
// declaration).
#pragma once

#include <cstdint>
#include <vector>

#include "hostif/blocks.h"
#include "table/dbf_table.h"

constexpr int32_t kColumnListFaulty = -1;

void AssignColumnNumbers(Drv_FCB* file);

// Walks the fields with a column: the name's form, else the derived type (recorded in the field
// blocks); appends one DbfFieldDefinition each (the first 11 characters of the name). Stops at the
// first field error, which is reported, and at a field of a decimal host type (reported when
// the block was built); *complete tells whether every field passed. Then, when
// the number of memos differs from the number of fields derived as M, a memo with neither NAME
// nor label is reported with 702. Answers the host's answer of the last report (0 when none).
[[nodiscard]] int32_t BuildCreateFields(Drv_FCB* file, std::vector<DbfFieldDefinition>* definitions,
                                        bool* complete);

// BuildCreateFields into the block's column list; 0, the host's non-zero answer or 8.
[[nodiscard]] int32_t BuildColumnList(Drv_FCB* file);
void ReleaseColumnList(Drv_FCB* file);

// The column list for CREATE: 0, or 75 when the declaration is faulty (nothing may be made).
[[nodiscard]] int32_t ColumnsForCreate(const Drv_FCB* file, DbfFieldDefinition** definitions, int32_t* count);
