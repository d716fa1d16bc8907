/*
 * Writes a log of driver operations and free messages to a text file, through one shared object
 * that users get from Acquire and give back to Drop. Between StartLogging and StopLogging, WriteOp
 * and Message append to the open file; at other times they return without writing. lineOpen_ links
 * them: a message may leave its line unfinished, and the next operation line or StartLine ends it
 * first. Callers take a time from StartTiming before an operation and pass it to WriteOp
 * afterwards.
 */
#include "hostif/trace_file.h"

#include <chrono>
#include <ctime>
#include <new>

namespace {
std::mutex gSharedMutex;
TraceFile* gShared = nullptr;  // the one shared object while it has users

struct OperationNameEntry {
  int32_t code;
  const char* name;
};
constexpr OperationNameEntry kNames[] = {
    {kOpAdd, "ADD"}, {kOpBof, "BOF"}, {kOpBuildF, "BUILDf"}, {kOpAppend, "APPEND"},
    {kOpBuildKs, "BUILDks"}, {kOpBuildK, "BUILDk"}, {kOpClose, "CLOSE"}, {kOpCopy, "COPY"},
    {kOpCreate, "CREATE"}, {kOpDelete, "DELETE"}, {kOpDuplicateF, "DUPLICATEf"},
    {kOpEmpty, "EMPTY"}, {kOpEof, "EOF"}, {kOpGetK, "GETk"}, {kOpGetFl, "GETfl"},
    {kOpGetKl, "GETkl"}, {kOpHoldF, "HOLDf"}, {kOpHoldFi, "HOLDfi"}, {kOpLockF, "LOCKf"},
    {kOpLockFi, "LOCKfi"}, {kOpName, "NAME"}, {kOpNext, "NEXT"}, {kOpOpen, "OPEN"},
    {kOpPack, "PACK"}, {kOpPointerF, "POINTERf"}, {kOpPointerK, "POINTERk"},
    {kOpFlush, "FLUSH"}, {kOpPut, "PUT"}, {kOpPrevious, "PREVIOUS"}, {kOpRecordsF, "RECORDSf"},
    {kOpRecordsK, "RECORDSk"}, {kOpBeginExclusive, "BEGINEXCLUSIVE"}, {kOpRelease, "RELEASE"},
    {kOpRemove, "REMOVE"}, {kOpRename, "RENAME"}, {kOpEndExclusive, "ENDEXCLUSIVE"},
    {kOpSetF, "SETf"}, {kOpSetFk, "SETfk"}, {kOpSetFl, "SETfl"}, {kOpSetK, "SETk"},
    {kOpSetKk, "SETkk"}, {kOpSetKl, "SETkl"}, {kOpSetKkl, "SETkkl"}, {kOpShare, "SHARE"},
    {kOpSkip, "SKIP"}, {kOpUnlock, "UNLOCK"}, {kOpBytes, "BYTES"}, {kOpPutFl, "PUTfl"},
    {kOpStream, "STREAM"}, {kOpDuplicateK, "DUPLICATEk"}, {kOpWatch, "WATCH"},
    {kOpSend, "SEND"}, {kOpPositionF, "POSITIONf"}, {kOpPositionK, "POSITIONk"},
    {kOpResetF, "RESETf"}, {kOpResetK, "RESETk"}, {kOpNoMemo, "NOMEMO"}, {kOpRegetF, "REGETf"},
    {kOpRegetK, "REGETk"}, {kOpPropSet, "PROPSET"}, {kOpPropGet, "PROPGET"},
    {kOpKeyInUse, "KEYINUSE"}, {kOpClearRec, "CLEARREC"}, {kOpKeyPropSet, "KEYPROPSET"},
    {kOpKeyPropGet, "KEYPROPGET"}, {kOpEntryPoint, "ENTRYPOINT"}, {kOpRecordsGt, "RECORDSGT"},
    {kOpGetState, "GETSTATE"}, {kOpRestoreState, "RESTORESTATE"}, {kOpFreeState, "FREESTATE"},
    {kOpDestroy, "DESTROY"}, {kOpProbe, "PROBE"},
};
}  // namespace

TraceFile::TraceFile(const char* driverName) : driverName_(driverName ? driverName : "") {}

TraceFile::~TraceFile() {
  if (out_) std::fclose(out_);
}

// The creating call leaves users_ alone and only later calls add to it, which is why Drop deletes
// when the count falls below zero and not at zero. Later callers share the object under its first
// driver name. The answer is null when there is no memory for a new object.
TraceFile* TraceFile::Acquire(const char* driverName, Drv_FCB* /*file*/) {
  std::lock_guard<std::mutex> lock(gSharedMutex);
  if (gShared) {
    gShared->users_.fetch_add(1);
    return gShared;
  }
  gShared = new (std::nothrow) TraceFile(driverName);
  return gShared;
}

void TraceFile::Drop(TraceFile* trace) {
  if (!trace) return;
  // Held through the delete as well, so that Acquire cannot hand out an object that is going away.
  std::lock_guard<std::mutex> lock(gSharedMutex);
  if (trace->users_.fetch_sub(1) - 1 < 0) {
    if (gShared == trace) gShared = nullptr;
    delete trace;
  }
}

bool TraceFile::StartLogging(const char* path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!path || !*path) return false;
  // The new file is opened before the old one is closed, so a path that cannot be opened leaves a
  // running log as it was.
  FILE* out = std::fopen(path, "ae");
  if (!out) return false;
  if (out_) std::fclose(out_);
  out_ = out;
  logName_ = path;
  lineOpen_ = false;
  logging_.store(1);
  return true;
}

void TraceFile::StopLogging() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (out_) std::fclose(out_);
  out_ = nullptr;
  logName_.clear();
  lineOpen_ = false;
  logging_.store(0);
}

int64_t TraceFile::StartTiming() const {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string TraceFile::OperationName(int32_t operation) {
  for (const OperationNameEntry& e : kNames)
    if (e.code == operation) return e.name;
  char text[16];
  // Only the low 16 bits are printed: an unlisted code of -1 gives 0xFFFF, which fits the buffer.
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(operation) & 0xffffu);
  return text;
}

void TraceFile::WriteOp(const Drv_FCB* file, const Drv_KCB* key, int32_t operation,
                        int32_t result, int64_t timing) {
  // Taken before the lock, so that waiting for another thread's line does not count towards the
  // operation. 1234 microseconds are printed as 1.234ms.
  int64_t elapsed = StartTiming() - timing;
  std::string name = OperationName(operation);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!out_) return;
  if (lineOpen_) std::fputc('\n', out_);
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char when[32];
  std::strftime(when, sizeof when, "%H:%M:%S", &parts);
  std::fprintf(out_, "%s %s %s %s %d %lld.%03lldms\n", when,
               file && file->fileName ? file->fileName : "-", name.c_str(),
               key && key->label ? key->label : "-", static_cast<int>(result),
               static_cast<long long>(elapsed / 1000), static_cast<long long>(elapsed % 1000));
  std::fflush(out_);
  lineOpen_ = false;
}

void TraceFile::Message(const char* text, bool endOfLine) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!out_) return;
  std::fputs(text ? text : "", out_);
  if (endOfLine) std::fputc('\n', out_);
  lineOpen_ = !endOfLine;
  std::fflush(out_);
}

void TraceFile::StartLine() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (out_ && lineOpen_) std::fputc('\n', out_);
  lineOpen_ = false;
}
