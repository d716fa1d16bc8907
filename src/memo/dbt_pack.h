// The memo copy of a table pack: the memos of the table's live records move into a fresh memo
// file, which then takes the old file's place; the old file stays beside it as the backup.
#pragma once

#include <cstdint>
#include <string>

// Copies the memos of every live record of the table into a new memo file, renumbers the
// records' memo fields, renames the old memo file to the backup name (extension ".BKT",
// replacing an existing backup), puts the new file under the old name, reopens it and stores
// the new handle in *memo. The reopened file is shared (0x400) when the old open was, else
// exclusive; flush-each-write and shared update are not carried over.
//
// On failure the table's memo fields point into the memo file that is in place: a failure
// before the swap leaves the records and the old memo file (still open under *memo) as they
// were and removes the temporary file; a failed swap restores the old file, its open and the
// records. Only a failure of the final reopen leaves *memo = -1, with the new file in place.
// The result is 0, a negative engine code, or a failed rename's 0xC000 + e (IoRename): any
// non-zero result is a failure.
// A shared table is locked whole (DbfLockFile) for the duration, unless the caller holds the
// file lock already, which it then keeps.
[[nodiscard]] int32_t DbtPack(int32_t table, int32_t* memo);

// The names a pack uses, from the memo file's name. The directory part is everything up to
// and including the last ':', '\' or '/'.
std::string DbtDirectoryPart(const std::string& memoName);
// The directory, then the base name with everything from its last '.' replaced by ".BKT"
// (appended when the base name has no '.').
std::string DbtBackupName(const std::string& memoName);
// "%s%d.DBT": the directory, a decimal counter, ".DBT".
std::string DbtTemporaryName(const std::string& memoName, int32_t counter);
