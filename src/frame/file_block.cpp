#include "frame/file_block.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>

#include "driver/create_fields.h"
#include "driver/engine_errors.h"
#include "frame/declaration_blocks.h"
#include "hostif/state_services.h"
#include "hostif/trace_file.h"
#include "ops/sequence.h"
#include "table/engine_state.h"

namespace {

// Full blocks that count as users of the table engine.
std::unordered_set<const Drv_FCB*>& EngineUsers() {
  static std::unordered_set<const Drv_FCB*> users;
  return users;
}

// Copies the three texts of the HostFile into the block, each only when its property bit is
// clear (a property set it) or the block has none yet.
int32_t CopyFileTexts(Drv_FCB* fcb, const HostFile* file) {
  // The blocks are byte-packed in the i386 build: each text pointer goes through a local.
  int32_t r = 0;
  if (!(fcb->propertySet & kPropSetFileName) || !fcb->fileName) {
    char* text = fcb->fileName;
    r = ReplaceText(&text, file->name, file->nameLength);
    fcb->fileName = text;
    if (r != 0) return r;
  }
  if (!(fcb->propertySet & kPropSetExtraText) || !fcb->extraText) {
    char* text = fcb->extraText;
    r = ReplaceText(&text, file->extraText, file->extraTextLength);
    fcb->extraText = text;
    if (r != 0) return r;
  }
  if (!(fcb->propertySet & kPropSetDriverString) || !fcb->driverString) {
    char* text = fcb->driverString;
    r = ReplaceText(&text, file->driverString, file->driverStringLength);
    fcb->driverString = text;
    if (r != 0) return r;
  }
  return 0;
}

// Steps shared by creation and rebuild: record, attributes, declaration blocks, engine start,
// activation.
int32_t BuildFullBlock(Drv_FCB* fcb, HostFile* file, const DrvReg* registration) {
  fcb->recordBuffer = file->recordBuffer;
  fcb->recordLength = file->recordLength;
  fcb->registration = registration;
  fcb->attributes = static_cast<uint8_t>((file->attributes & kFileAttrCopied) >> 1);
  int32_t r = BuildDeclarationBlocks(fcb);
  if (r != 0) return r;
  AssignColumnNumbers(fcb);
  r = BuildColumnList(fcb);
  if (r != 0) return r;
  fcb->optionOpenFlags = kDefaultOpenFlags;
  if (!EngineUsers().count(fcb)) {
    if (EngineUsers().empty()) {
      r = EngineStartup(kEngineHandleCount, kEngineDateFormat);
      if (r < 0) return MapEngineError(fcb, r);
    }
    try {
      EngineUsers().insert(fcb);
    } catch (const std::bad_alloc&) {
      if (EngineUsers().empty()) EngineShutdown();
      return kHostNoMemory;
    }
  }
  Kex$activate_drv(file, 0, 0, 0, 1, 1, 0);
  return 0;
}

}  // namespace

int32_t CopyHostText(const char* text, int32_t length, char** copy) {
  *copy = nullptr;
  const char* start = text;
  size_t size = 0;
  if (!text) {
    if (length != 0) return kHostBadName;
  } else if (length == kTextNulTerminated) {
    size = std::strlen(text);
  } else if (length == kTextLengthByte) {
    size = static_cast<uint8_t>(text[0]);
    start = text + 1;
  } else if (length >= 0) {
    size = static_cast<size_t>(length);
  } else {
    return kHostBadName;
  }
  char* made = static_cast<char*>(std::malloc(size + 1));
  if (!made) return kHostNoMemory;
  if (size) std::memcpy(made, start, size);
  made[size] = '\0';
  *copy = made;
  return 0;
}

int32_t ReplaceText(char** field, const char* text, int32_t length) {
  char* copy = nullptr;
  int32_t r = CopyHostText(text, length, &copy);
  if (r != 0) return r;
  std::free(*field);
  *field = copy;
  return 0;
}

uint8_t* FileScratch(Drv_FCB* file, int32_t size) {
  if (!file || size < 0) return nullptr;
  if (file->scratch && file->scratchCapacity >= size) return file->scratch;
  int32_t want = size;
  if (!file->scratch && file->recordLength >= want) want = file->recordLength + 1;
  void* grown = std::realloc(file->scratch, static_cast<size_t>(want));
  if (!grown) return nullptr;
  file->scratch = static_cast<uint8_t*>(grown);
  file->scratchCapacity = want;
  return file->scratch;
}

int32_t CreateFileBlock(HostFile* file, const DrvReg* registration, bool light) {
  if (!file) return kHostFileNotFound;
  Drv_FCB* fcb = static_cast<Drv_FCB*>(std::calloc(1, sizeof(Drv_FCB)));
  if (!fcb) return kHostNoMemory;
  file->slot = fcb;
  fcb->trace = TraceFile::Acquire(registration ? registration->driverName : "", fcb);
  if (!fcb->trace) return kHostNoMemory;
  fcb->hostFile = file;
  fcb->table = kNoEngineHandle;
  fcb->memo = kNoEngineHandle;
  int32_t r = CopyFileTexts(fcb, file);
  if (r != 0) return r;
  if (light) return 0;
  return BuildFullBlock(fcb, file, registration);
}

int32_t RebuildFileBlock(HostFile* file, const DrvReg* registration) {
  Drv_FCB* fcb = file ? file->slot : nullptr;
  if (!fcb) return kHostFileNotFound;
  // The blocks of an open file hold its open indexes and the memo buffers in use: they stay,
  // and the rebuild byte with them; the block made after CLOSE reads the declarations again.
  if (fcb->status & kStatusOpen) return 0;
  fcb->rebuild = 0;
  int32_t r = CopyFileTexts(fcb, file);
  if (r != 0) return r;
  ReleaseColumnList(fcb);
  FreeDeclarationBlocks(fcb);
  return BuildFullBlock(fcb, file, registration);
}

void DestroyFileBlock(HostFile* file) {
  Drv_FCB* fcb = file ? file->slot : nullptr;
  if (!fcb) return;
  ReleaseColumnList(fcb);
  ForgetSequenceNotes(fcb);  // a later block may get this address
  if (EngineUsers().erase(fcb) && EngineUsers().empty()) EngineShutdown();
  TraceFile::Drop(fcb->trace);
  fcb->trace = nullptr;
  for (char* text : {fcb->fileName, fcb->baseName, fcb->extraText, fcb->driverString,
                     fcb->remoteName, fcb->savedPosition, fcb->resyncPosition,
                     fcb->resetPosition, fcb->memoFileName, fcb->sequenceKeyValue})
    std::free(text);
  FreeDeclarationBlocks(fcb);
  // recordImage is the table engine's (the open table's RecordImage): not the block's to free.
  std::free(fcb->watchImage);
  std::free(fcb->scratch);
  std::free(fcb);
  file->slot = nullptr;
  Kex$deactivate_drv(file);
}

int FullBlockCount() { return static_cast<int>(EngineUsers().size()); }
