// Engine result codes shared by the table, index and memo engines.
//
// Every engine routine answers a 32-bit status: 0 for success, a negative code below for an
// error, or a positive status (201-214, 100, 101) for an outcome that is not an error. Callers
// test for a negative value to detect failure.
#pragma once

#include <cstdint>

enum EngineCode : int32_t {
  kEngineOk = 0,
  kErrWriteFailure = -201,
  kErrReadFailure = -202,
  kErrNoMemory = -203,
  kErrReposition = -204,
  kErrNotFound = -205,
  kErrCorrupted = -206,
  kErrBadKeyExpression = -207,
  kErrNoHandles = -208,
  kErrNoPagesLoaded = -209,
  kErrPageNotLoaded = -210,
  kErrCloseFailure = -211,
  kErrInvalidCommand = -212,
  kErrInvalidHandle = -213,
  kErrInvalidFilename = -214,
  kErrInvalidDate = -215,
  kErrInvalidTime = -216,
  kErrNotMemoFormat = -217,
  kErrBadVersion = -218,
  kErrHeaderLength = -219,
  kErrChangeDate = -220,
  kErrNullParameter = -221,
  kErrKeyType = -222,
  kErrKeyLength = -223,
  kErrItemLength = -224,
  kErrRootPage = -225,
  kErrMaxKeys = -226,
  kErrFieldCount = -227,
  kErrFieldName = -228,
  kErrFieldLength = -229,
  kErrDecimals = -230,
  kErrFieldType = -231,
  kErrRecordLength = -232,
  kErrBadData = -233,
  kErrMemoLineLength = -234,
  kErrMdxFlag = -235,
  kErrReadOnly = -236,
  kErrLockViolation = -237,
  kErrSharingBuffer = -238,
  kErrPathNotFound = -239,
  kErrAccessDenied = -240,
  kErrInvalidAccess = -241,
  kErrMustLock = -242,
  kErrDisketteChanged = -243,
  kErrMinKeys = -244,
  kErrFilesOpen = -245,
  kErrCouldNotOpen = -246,
  kErrFlushFailure = -247,
  kErrUnknownSwitch = -256,
  kErrLockBufferOverflow = -260,
  kErrLockBufferUnderflow = -261,
  kErrLockRefused = -279,
  kErrSeekFailure = -280,
};

// Positive statuses (warnings); not failures.
enum EngineStatus : int32_t {
  kStatusDeleted = 201,
  kStatusBlankDate = 202,
  kStatusNotFoundDelete = 204,  // IoDelete of a missing file; also "entry gone" in the index engine
  kStatusTruncated = 205,
  kStatusSizeWarning = 207,
  kStatusDuplicateKey = 211,
  kStatusBlankField = 212,      // a field that is all spaces
};

// A rename refused by a sharing violation: 0xC000 + the platform's error number 32.
constexpr int32_t kRenameSharingViolation = 0xC000 + 32;

struct EngineErrorEntry {
  int32_t code;
  const char* message;  // at most 37 characters; null for codes without a text
  int32_t hostCode;
};

// The engine-error table, in its search order (63 entries).
const EngineErrorEntry* EngineErrorTable(int* count);

// The entry for an engine code, or null when the code has none.
const EngineErrorEntry* FindEngineError(int32_t code, int* position = nullptr);

// The built-in message of an engine code ("" when it has none).
const char* EngineMessage(int32_t code);
