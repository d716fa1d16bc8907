// Plain words for files the engines refuse to open: a table of another dBASE-family format, a
// table without fields or with a field type no Clipper-format table has, an index of another
// format. The words go before the engine's message on the one failure line:
//   clipdb: old.dbf: dBASE IV table (version 0x8B) — not a Clipper-format file: <message> (engine error -N)
#pragma once

#include <cstdint>
#include <string>

// Reports a table open that failed with `status` (kExitFailure).
int ReportTableOpenFailure(const std::string& path, int32_t status);
// Reports an index open that failed with `status` (kExitFailure).
int ReportIndexOpenFailure(const std::string& path, int32_t status);

// The words for a table whose first bytes (the header, and the descriptors after it as far as
// they were read) are `bytes`; "" when nothing explains the failure better than the engine.
std::string TableRefusalWords(const std::string& bytes);
// The words for an index file named `path`; "" when its name names no other index format.
std::string IndexRefusalWords(const std::string& path);
