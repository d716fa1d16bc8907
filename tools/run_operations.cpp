/*
 * Holds the table that ties operation names to their code, argument letters and kind of answer,
 * and searches it by name or by code. Both searches run from the top and return the first match as
 * a pointer into static storage, so a result stays valid for the whole run. AnswerOfCode builds on
 * the search by code and adds two codes that have no row.
 */
#include "tools/run_operations.h"

#include <strings.h>

#include "hostif/blocks.h"

namespace {

// Short forms for the frequent answers; the address and state answers occur in one row each and
// are written out there.
constexpr RunAnswer kNo = RunAnswer::kNone;
constexpr RunAnswer kNum = RunAnswer::kNumber;
constexpr RunAnswer kTxt = RunAnswer::kText;

// The argument string gives both number and order of the arguments: "knt" for KEYPROPGET is a key,
// then a number, then a text, and "" means none. Names must differ by more than case, because the
// search by name ignores it and would never reach the second of two such rows.
const RunOperation kOperations[] = {
    {"ADD", kOpAdd, "", kNo},
    {"BOF", kOpBof, "", kNum},
    {"BUILDf", kOpBuildF, "", kNo},
    {"APPEND", kOpAppend, "", kNo},
    {"BUILDks", kOpBuildKs, "kt", kNo},
    {"BUILDk", kOpBuildK, "k", kNo},
    {"CLOSE", kOpClose, "", kNo},
    {"COPY", kOpCopy, "t", kNo},
    {"CREATE", kOpCreate, "", kNo},
    {"DELETE", kOpDelete, "", kNo},
    {"DUPLICATEf", kOpDuplicateF, "", kNum},
    {"EMPTY", kOpEmpty, "", kNo},
    {"EOF", kOpEof, "", kNum},
    {"GETk", kOpGetK, "k", kNo},
    {"GETfl", kOpGetFl, "n", kNo},
    {"GETkl", kOpGetKl, "kn", kNo},
    {"HOLDf", kOpHoldF, "", kNo},
    {"HOLDfi", kOpHoldFi, "n", kNo},
    {"LOCKf", kOpLockF, "", kNo},
    {"LOCKfi", kOpLockFi, "n", kNo},
    {"NAME", kOpName, "", kTxt},
    {"NEXT", kOpNext, "", kNo},
    {"OPEN", kOpOpen, "n", kNo},
    {"PACK", kOpPack, "", kNo},
    {"POINTERf", kOpPointerF, "", kNum},
    {"POINTERk", kOpPointerK, "k", kNum},
    {"FLUSH", kOpFlush, "", kNo},
    {"PUT", kOpPut, "", kNo},
    {"PREVIOUS", kOpPrevious, "", kNo},
    {"RECORDSf", kOpRecordsF, "", kNum},
    {"RECORDSk", kOpRecordsK, "k", kNum},
    {"BEGINEXCLUSIVE", kOpBeginExclusive, "", kNo},
    {"RELEASE", kOpRelease, "", kNo},
    {"REMOVE", kOpRemove, "", kNo},
    {"RENAME", kOpRename, "t", kNo},
    {"ENDEXCLUSIVE", kOpEndExclusive, "", kNo},
    {"SETf", kOpSetF, "", kNo},
    {"SETfk", kOpSetFk, "k", kNo},
    {"SETfl", kOpSetFl, "n", kNo},
    {"SETk", kOpSetK, "k", kNo},
    {"SETkk", kOpSetKk, "k", kNo},
    {"SETkl", kOpSetKl, "kn", kNo},
    {"SETkkl", kOpSetKkl, "kn", kNo},
    {"SHARE", kOpShare, "n", kNo},
    {"SKIP", kOpSkip, "n", kNo},
    {"UNLOCK", kOpUnlock, "", kNo},
    {"BYTES", kOpBytes, "", kNum},
    {"PUTfl", kOpPutFl, "n", kNo},
    {"STREAM", kOpStream, "", kNo},
    {"DUPLICATEk", kOpDuplicateK, "k", kNum},
    {"WATCH", kOpWatch, "", kNo},
    {"SEND", kOpSend, "t", kTxt},
    {"POSITIONf", kOpPositionF, "", kTxt},
    {"POSITIONk", kOpPositionK, "k", kTxt},
    {"RESETf", kOpResetF, "t", kNo},
    {"RESETk", kOpResetK, "kt", kNo},
    {"NOMEMO", kOpNoMemo, "", kNo},
    {"REGETf", kOpRegetF, "t", kNo},
    {"REGETk", kOpRegetK, "kt", kNo},
    {"PROPSET", kOpPropSet, "ntt", kNo},
    {"PROPGET", kOpPropGet, "nt", kTxt},
    {"KEYINUSE", kOpKeyInUse, "", kNum},
    {"CLEARREC", kOpClearRec, "n", kNo},
    {"KEYPROPSET", kOpKeyPropSet, "kntt", kNo},
    {"KEYPROPGET", kOpKeyPropGet, "knt", kTxt},
    {"ENTRYPOINT", kOpEntryPoint, "", RunAnswer::kAddress},
    {"RECORDSGT", kOpRecordsGt, "n", kNum},
    {"GETSTATE", kOpGetState, "nS", RunAnswer::kState},
    {"RESTORESTATE", kOpRestoreState, "sn", kNo},
    {"FREESTATE", kOpFreeState, "s", kNo},
    {"DESTROY", kOpDestroy, "n", kNo},
    {"PROBE", kOpProbe, "", kNo},
};

}  // namespace

const RunOperation* FindOperationByName(const std::string& name) {
  for (const RunOperation& op : kOperations) {
    // The whole name has to match: "setkl" finds SETkl, never the shorter SETk.
    if (::strcasecmp(op.name, name.c_str()) == 0) return &op;
  }
  return nullptr;
}

// Null is an ordinary result here, so callers must test it before reading the row.
const RunOperation* FindOperationByCode(int32_t code) {
  for (const RunOperation& op : kOperations) {
    if (op.code == code) return &op;
  }
  return nullptr;
}

RunAnswer AnswerOfCode(int32_t code) {
  // The two codes without a name that answer a text (the driver answers them with 80 and "").
  if (code == kOpText4F || code == kOpText60) return RunAnswer::kText;
  // A code that is in no row counts as answering nothing instead of being an error.
  const RunOperation* op = FindOperationByCode(code);
  return op ? op->answer : RunAnswer::kNone;
}
