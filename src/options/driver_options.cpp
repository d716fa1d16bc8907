/*
 * Turns driver switches into changes of the file block, the table engine's flag or the table's
 * records. Loading takes the switches of the driver string one by one through ApplyOption and then
 * feeds the settings default through the same path, so both share one matching rule. A single
 * switch applied later goes that way too, but with no place to defer RECOVER, which then runs at
 * once.
 */
#include "options/driver_options.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/engine_errors.h"
#include "hostif/driver_strings.h"
#include "hostif/file_names.h"
#include "hostif/profile.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"

namespace {

constexpr const char* kSettingsSection = "ZRClipper";
constexpr const char* kSettingsZeroY2K = "Y2KZERO";

bool BeginsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void Answer(OptionAnswer* answer, std::string text) {
  answer->given = true;
  answer->text = std::move(text);
}

const char* OnOff(bool on) { return on ? "ON" : "OFF"; }

void Buffers(Drv_FCB* file, const char* value, OptionAnswer* answer) {
  // The answer is taken before the assignment, so it shows the old count even when a new one is
  // set.
  Answer(answer, std::to_string(file->buffers));
  if (value) file->buffers = std::atoi(value);
}

void IgnoreStatus(Drv_FCB* file, const char* value, OptionAnswer* answer) {
  const bool on = (file->engineFlags & kEngineReadDeleted) != 0;
  Answer(answer, OnOff(on));
  if (!value) return;
  // The test can compare capitals only because ApplyOption upper-cases the whole token, value
  // included.
  if (BeginsWith(value, "OFF"))
    file->engineFlags = static_cast<uint16_t>(file->engineFlags & ~kEngineReadDeleted);
  else
    file->engineFlags = static_cast<uint16_t>(file->engineFlags | kEngineReadDeleted);
}

void ZeroY2K(const char* value, OptionAnswer* answer) {
  Answer(answer, OnOff(DbfZeroY2K()));
  if (value) DbfSetZeroY2K(BeginsWith(value, "ON"));
}

// One switch; a RECOVER is left to `deferred` when it is given (the table is not open yet).
int32_t ApplyOption(Drv_FCB* file, char* token, OptionAnswer* answer, LoadedOptions* deferred) {
  *answer = OptionAnswer();
  drv_Strup(token);
  const char* name = nullptr;
  switch (token[0]) {
    case 'B': name = "BUFFERS"; break;
    case 'I': name = "IGNORESTATUS"; break;
    case 'R': name = "RECOVER"; break;
    case 'Z': name = "ZEROY2K"; break;
    default: return 0;
  }
  // The first letter only picks the candidate; the full name must follow, so "BUF=5" changes
  // nothing and leaves the answer not given.
  if (!BeginsWith(token, name)) return 0;
  char* position = token + std::strlen(name);
  const char* value = drv_hasEqualSign(&position) ? position : nullptr;
  switch (token[0]) {
    case 'B': Buffers(file, value, answer); return 0;
    case 'I': IgnoreStatus(file, value, answer); return 0;
    case 'Z': ZeroY2K(value, answer); return 0;
    default: break;
  }
  // RECOVER with a value is ignored: no record is touched and nothing is deferred.
  if (value) return 0;
  if (deferred) {
    deferred->recover = true;
    return 0;
  }
  return MapEngineError(file, RecoverDeletedRecords(file));
}

}  // namespace

void LoadDriverOptions(Drv_FCB* file, LoadedOptions* loaded) {
  *loaded = LoadedOptions();
  OptionAnswer ignored;
  if (file->driverString && file->driverString[0]) {
    // Sized for the whole driver string and its terminator, so a single switch cannot outgrow it.
    std::vector<char> buffer(std::strlen(file->driverString) + 1, '\0');
    bool usable = true;
    for (;;) {
      int32_t size = static_cast<int32_t>(buffer.size());
      int32_t r = drv_NextDrvStr(file, buffer.data(), &size);
      if (buffer[0] == '\0') break;
      // The flag never returns to true: later switches are still fetched, until an empty one ends
      // the loop, but no longer applied.
      if (r != 0) usable = false;
      if (usable) (void)ApplyOption(file, buffer.data(), &ignored, loaded);
    }
  }
  if (DrvGetProfileInt(kSettingsSection, kSettingsZeroY2K, 0) != 0) {
    // A writable array, since the token is upper-cased in place; "On" becomes "ON" and so passes
    // the test in ZeroY2K.
    char token[] = "ZEROY2K=On";
    (void)ApplyOption(file, token, &ignored, loaded);
  }
}

int32_t ApplyDriverOption(Drv_FCB* file, char* token, OptionAnswer* answer) {
  return ApplyOption(file, token, answer, nullptr);
}

int32_t RecoverDeletedRecords(Drv_FCB* file) {
  int32_t count = 0;
  int32_t r = DbfRecordCount(file->table, &count);
  if (r < 0) return r;
  for (int32_t n = 1; n <= count; ++n) {
    // Called for each number from 1 to the count, without testing for deletion first; records
    // recalled before a failure stay recalled.
    r = DbfRecallRecord(file->table, n);
    if (r < 0) return r;
  }
  return 0;
}
