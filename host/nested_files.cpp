/*
 * Forwards the host's file statements to one driver entry that is bound at run time. Each
 * Kex$FILE_* function passes Run an operation code, a file and a short list of argument words; key
 * statements first find their file through FileOfKey. Run resets the host error, calls the bound
 * entry and answers with the error code left behind. An entry must be bound beforehand with
 * HostBindDriverEntry, otherwise the driver step is skipped and an error is set.
 */
#include "host/nested_files.h"

#include <atomic>
#include <initializer_list>
#include <vector>

#include "host/error_state.h"
#include "host/string_stack.h"

namespace {

// Shared by all threads; the atomic lets binding swap the entry and get the previous one in a
// single step.
std::atomic<DriverEntry> gEntry{nullptr};

// Calls the entry; `popsText` says that the driver takes a text from the stack for the code.
// A key statement whose key leads to no file answers 46 without calling the driver.
int32_t Run(int32_t op, HostFile* file, std::initializer_list<uintptr_t> words, bool popsText,
            bool keyStatement = false) {
  Kex$clearerror();
  DriverEntry entry = gEntry.load();
  if (!entry || (keyStatement && !file)) {
    // The caller pushed its position text before the statement, so it is dropped here when no
    // driver will take it; left in place, it would be popped by a later statement.
    if (popsText) HostPopString(nullptr);
    // A missing entry outranks a missing key file: with neither present the answer is
    // kHostNotSupported.
    int32_t code = entry ? kHostBadKey : kHostNotSupported;
    Kex$seterror(code);
    return code;
  }
  // At least four words, the unused ones zero: the driver never reads past the list.
  std::vector<uintptr_t> args(words);
  while (args.size() < 4) args.push_back(0);
  // The entry's own return value is dropped; the outcome travels through the host error state.
  entry(op, file, args.data());
  return Kex$ERRORCODE();
}

HostFile* FileOfKey(const HostKey* key) {
  if (!key || !key->slot || !key->slot->owner) return nullptr;
  return key->slot->owner->hostFile;
}

uintptr_t W(const void* p) { return reinterpret_cast<uintptr_t>(p); }
// Widens through intptr_t so that the sign survives: -1 becomes a word with all bits set, which a
// cast back to a signed type reads as -1 again.
uintptr_t N(int32_t n) { return static_cast<uintptr_t>(static_cast<intptr_t>(n)); }

}  // namespace

DriverEntry HostBindDriverEntry(DriverEntry entry) { return gEntry.exchange(entry); }
DriverEntry HostBoundDriverEntry() { return gEntry.load(); }

int32_t Kex$FILE_OPEN(HostFile* file, int32_t mode) { return Run(kOpOpen, file, {N(mode)}, false); }
int32_t Kex$FILE_CLOSE(HostFile* file) { return Run(kOpClose, file, {}, false); }
int32_t Kex$FILE_STREAM(HostFile* file) { return Run(kOpStream, file, {}, false); }
int32_t Kex$FILE_WATCH(HostFile* file) { return Run(kOpWatch, file, {}, false); }
int32_t Kex$FILE_LOCKf(HostFile* file) { return Run(kOpLockF, file, {}, false); }
int32_t Kex$FILE_HOLDf(HostFile* file) { return Run(kOpHoldF, file, {}, false); }
int32_t Kex$FILE_HOLDfi(HostFile* file, int32_t seconds) {
  return Run(kOpHoldFi, file, {N(seconds)}, false);
}
int32_t Kex$FILE_SETf(HostFile* file) { return Run(kOpSetF, file, {}, false); }
int32_t Kex$FILE_SETfk(HostFile* file, HostKey* key) { return Run(kOpSetFk, file, {W(key)}, false); }
int32_t Kex$FILE_SETfl(HostFile* file, int32_t record) {
  return Run(kOpSetFl, file, {N(record)}, false);
}
int32_t Kex$FILE_SETk(HostKey* key) { return Run(kOpSetK, FileOfKey(key), {W(key)}, false, true); }
int32_t Kex$FILE_SETkk(HostKey* key, HostKey* value) {
  return Run(kOpSetKk, FileOfKey(key), {W(key), W(value)}, false, true);
}
int32_t Kex$FILE_SETkl(HostKey* key, int32_t record) {
  return Run(kOpSetKl, FileOfKey(key), {W(key), N(record)}, false, true);
}
int32_t Kex$FILE_SETkkl(HostKey* key, HostKey* value, int32_t record) {
  return Run(kOpSetKkl, FileOfKey(key), {W(key), W(value), N(record)}, false, true);
}
int32_t Kex$FILE_RESETf(HostFile* file) { return Run(kOpResetF, file, {}, true); }
// The first true makes Run drop the pushed text if the driver is not called, the second rejects a
// key without a file.
int32_t Kex$FILE_RESETk(HostKey* key) { return Run(kOpResetK, FileOfKey(key), {W(key)}, true, true); }
int32_t Kex$FILE_NEXT(HostFile* file) { return Run(kOpNext, file, {}, false); }
int32_t Kex$FILE_PREV(HostFile* file) { return Run(kOpPrevious, file, {}, false); }
int32_t Kex$FILE_POSITIONf(HostFile* file) { return Run(kOpPositionF, file, {}, false); }
int32_t Kex$FILE_POSITIONk(HostKey* key) {
  return Run(kOpPositionK, FileOfKey(key), {W(key)}, false, true);
}
int32_t Kex$FILE_REGETf(HostFile* file) { return Run(kOpRegetF, file, {}, true); }
int32_t Kex$FILE_GETfl(HostFile* file, int32_t record) {
  return Run(kOpGetFl, file, {N(record)}, false);
}
