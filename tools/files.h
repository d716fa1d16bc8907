// Files the tool works on: choosing a file's kind, the memo file of a table, and the open
// modes the commands use.
#pragma once

#include <cstdint>
#include <string>

enum class FileKind { kUnknown, kDbf, kNtx, kDbt };

const char* FileKindName(FileKind kind);  // "DBF", "NTX", "DBT" or "unknown"

// Tables and memo files are read read-only and shared (shared opens are direct-write in the
// engines): the tool may look at files that a running program holds open.
constexpr uint32_t kToolReadMode = 6 | 0x100 | 0x200 | 0x400;
// Indexes are opened read-only and exclusively for a walk when possible (see index_reader.h for
// why a walk needs that). OpenIndex, for a look at the header only (info, the choice of a
// file's kind), opens shared (kToolReadMode): a look must not refuse, for its moment, a program
// that opens the file, and it may be a table or memo file that is being probed.
constexpr uint32_t kToolIndexReadMode = 6 | 0x100;
[[nodiscard]] int32_t OpenIndex(int32_t* handle, const std::string& path);
// Exclusive read and write, for files the tool creates.
constexpr uint32_t kToolWriteMode = 6;

// The file a name given on the command line names, found as the driver finds its files: the
// name as written when it exists, else each part of it matched without regard to case
// (drv_ChkName: "cust.dbf" finds CUST.DBF). A name that exists in no case is answered as given.
std::string FoundFileName(const std::string& given);

// The kind a file name's extension names (DBF, NTX, DBT in any case), else kUnknown.
FileKind KindOfExtension(const std::string& path);

// Chooses the kind of an existing file by its content where that is unambiguous: each engine
// is asked to open it (a memo file must also have its next free block inside the file, since
// almost any file of 512 bytes or more opens as one), and a file that exactly one engine
// accepts has that kind. Otherwise the extension decides (a memo file whose next free block is
// 3, 6 or 7 starts like a table or an index). Answers 0 with the kind (kUnknown when neither
// the content nor the name tells), or the engine error of a file that cannot be opened at all.
[[nodiscard]] int32_t DetectFileKind(const std::string& path, FileKind* kind);

// The memo file of a table: the table's base name with the extension DBT, matched without
// regard to case in the table's directory. Answers the file found, or (when there is none)
// the name it would have, with the extension in the case of the table's own extension.
std::string MemoFileOf(const std::string& tablePath, bool* found);
