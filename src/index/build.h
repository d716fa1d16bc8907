// Bulk build of an NTX index from a whole table (NtxBuild).
//
// The build creates the index file, reads every record of the table once in record order,
// sorts (key, record number) items in memory-sized runs written to a temporary file, merges
// the runs and writes the B-tree bottom-up, level by level, filling pages in key order. The
// result is an ordinary NTX file whose pages are written sequentially, in batches.
//
// Keys come from a field's bytes when the expression is exactly the name of a C, D or N field
// of the table; otherwise from a key source the caller supplies (the expression engine
// computes them, see expr/build_from_expression.h; the index engine does not evaluate
// expressions itself).
#pragma once

#include <cstdint>
#include <string>

// Computes the key of the table's current record (its RecordImage) for the index being built:
// writes exactly the index's key size bytes into key. 0 (or a positive status) or an error.
using NtxKeyCallback = int32_t (*)(void* context, int32_t tableHandle, int32_t indexHandle,
                                   uint8_t* key);
struct NtxKeySource {
  NtxKeyCallback compute = nullptr;
  void* context = nullptr;
};

// The sort area of a build, in bytes: 4 MiB unless the caller passes its own figure. It is a
// working figure of the build only: the index written is the same at any size. A smaller area
// makes more runs (and, below about 1 MiB for a million records, extra merge passes). The
// engine reads no settings: the driver and the tool read theirs (NtxSortMemorySetting) and pass
// it in. Values below kNtxSmallestSortMemory count as that (tests use small areas to reach many
// runs and merge passes with few records).
constexpr int32_t kNtxDefaultSortMemory = 4 << 20;
constexpr int32_t kNtxSmallestSortSetting = 65000;
constexpr int32_t kNtxSmallestSortMemory = 512;
// Which records a conditional index takes: holds() answers 1 when the table's current record
// (its RecordImage) belongs to the index, 0 when it does not, or an error, which ends the build.
using NtxRecordTest = int32_t (*)(void* context, int32_t tableHandle);
struct NtxRecordFilter {
  NtxRecordTest holds = nullptr;
  void* context = nullptr;
};
// The longest condition text the header's field at 0x11A holds (its terminator not counted).
constexpr uint32_t kNtxMaxConditionLength = 255;
struct NtxBuildOptions {
  int32_t sortMemory = kNtxDefaultSortMemory;
  // A conditional index: only the records the filter holds for, with the condition's text kept
  // in the header (at 0x11A, where other writers keep it). Null: every record, no text. A text
  // longer than kNtxMaxConditionLength is -207.
  const NtxRecordFilter* filter = nullptr;
  const char* condition = nullptr;
};
// What a build that succeeded wrote.
struct NtxBuildResult {
  uint32_t entries = 0;  // leaf entries: the records, less those a unique build dropped
};
// The sort area a setting asks for: 0 or less (no setting) is the default, and a figure below
// kNtxSmallestSortSetting counts as that.
int32_t NtxSortMemorySetting(int32_t configured);

// typeAndOptions: the key type letter in the low byte with kNtxUnique and kNtxDescending, as
// NtxCreate. The expression is upper-cased and loses its spaces in place. `keys` may be null
// for a field key; a computed key without a source is -207. 0 or an error; on an error the
// index file is deleted. The temporary file vanishes with its handle (see NtxBuildTempName).
// `result` (may be null) receives the figures of a build that succeeded.
[[nodiscard]] int32_t NtxBuild(int32_t tableHandle, const char* indexName, int32_t typeAndOptions,
                               char* expression, int32_t keySize, int32_t decimals,
                               const NtxKeySource* keys, const NtxBuildOptions& options = {},
                               NtxBuildResult* result = nullptr);

// The temporary file name for number n: the index name's directory part (up to and including
// its last ':', '\' or '/') followed by "STKS<n>.TMP". The sort's work file is an unnamed file
// in that directory where the file system allows one; elsewhere it takes the first of these
// names that is free (exclusive creation) and loses it right after it is opened, so that no
// work file outlives the build, whatever ends it.
std::string NtxBuildTempName(const char* indexName, int32_t number);
