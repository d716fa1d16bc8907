/*
 * Holds the engines' shared state and manages the life of the objects in its handle slots.
 * EngineStartup sizes the tables and must succeed before AllocHandleSlot can find a slot; a kind
 * must also be registered after it, because start-up clears the close routines. Callers then reach
 * an object by handle and kind through HandleObject, until ReleaseHandleSlot or EngineShutdown
 * frees it. Results go back as return values, and many paths also store them as the engine error.
 */
#include "table/engine_state.h"

#include <new>

namespace {

// A fixed table (nothing on the heap, nothing to destroy): the engines install one hook.
constexpr int kMaxShutdownHooks = 8;
ShutdownHook gShutdownHooks[kMaxShutdownHooks] = {};
// Entries below this count are in use. Shutdown does not reset it, so hooks stay installed across
// a later start-up and run again at the next shutdown.
int gShutdownHookCount = 0;

// Before start-up and after shutdown the table is empty, so every handle is refused here.
bool ValidHandle(const EngineState& engine, int32_t handle) {
  return handle >= 0 && handle < static_cast<int32_t>(engine.handles.size());
}

}  // namespace

constinit Immortal<EngineState> gEngineState;

int32_t EngineObject::CloseFile() {
  if (file == kNoSysHandle) return kEngineOk;
  const int32_t r = IoClose(file);
  // Marking the file closed even when IoClose failed keeps the destructor from closing the same
  // handle a second time.
  file = kNoSysHandle;
  return r;
}

int32_t EngineStartup(int32_t handleCount, int32_t dateFormat) {
  EngineState& engine = Engine();
  // Clearing the slots destroys their objects, and each destructor closes a file that is still
  // open. No close routine runs here, unlike in EngineShutdown.
  engine.handles.clear();
  engine.handles.shrink_to_fit();
  engine.locks.clear();
  engine.locks.shrink_to_fit();
  engine.lockCapacity = 0;
  engine.handlesInUse = 0;
  engine.currentTable = nullptr;  // it was one of the discarded objects
  // The flag turns true only at the end, so a refused or failed start-up leaves an engine with no
  // slots that is not started.
  engine.started = false;

  int32_t format = dateFormat & 0xFF;
  engine.defaultDateFormat = (format < 2 || format > 19) ? 2 : format;
  if (handleCount < 5) return SetEngineError(kErrInvalidHandle);
  // The counts are 16-bit: a lock capacity (twice the slots) beyond them would wrap negative.
  if (handleCount - 5 > kMaxHandleCapacity) return SetEngineError(kErrInvalidHandle);

  for (auto& close : engine.closeRoutines) close = nullptr;
  const int32_t capacity = handleCount - 5;
  try {
    // A count of 25 gives 20 free slots and room for 40 locks. The largest accepted count, 16388,
    // gives 16383 slots and 32766 locks, which still fits the 16-bit lockCapacity.
    engine.handles.resize(static_cast<size_t>(capacity));
    engine.locks.reserve(static_cast<size_t>(2 * capacity));
  } catch (const std::bad_alloc&) {
    engine.handles.clear();
    return SetEngineError(kErrNoMemory);
  }
  engine.lockCapacity = static_cast<int16_t>(2 * capacity);
  engine.started = true;
  return SetEngineError(0);
}

void EngineShutdown() {
  EngineState& engine = Engine();
  for (int32_t h = 0; h < static_cast<int32_t>(engine.handles.size()); ++h) {
    uint8_t kind = engine.handles[h].kind;
    // The upper bound matters because the kind indexes closeRoutines on the next step.
    if (kind == kKindFree || kind >= kObjectKindCount) continue;
    if (CloseRoutine close = engine.closeRoutines[kind]) {
      engine.engineError = 0;
      (void)close(h);
    }
  }
  // Objects whose kind has no close routine are freed with their slots; their descriptors were
  // the owning engine's to close.
  engine.handles.clear();
  engine.handles.shrink_to_fit();
  engine.locks.clear();
  engine.locks.shrink_to_fit();
  engine.handlesInUse = 0;
  engine.lockCapacity = 0;
  engine.currentTable = nullptr;
  engine.started = false;
  // Hooks run in the order they were added, after all objects are gone, so no open object can
  // still depend on what a hook frees.
  for (int i = 0; i < gShutdownHookCount; ++i) gShutdownHooks[i]();
  engine.engineError = 0;
}

void RegisterObjectKind(uint8_t kind, ObjectFactory factory, CloseRoutine close) {
  if (kind >= kObjectKindCount) return;
  Engine().factories[kind] = factory;
  Engine().closeRoutines[kind] = close;
}

void AddShutdownHook(ShutdownHook hook) {
  for (int i = 0; i < gShutdownHookCount; ++i) {
    if (gShutdownHooks[i] == hook) return;
  }
  if (gShutdownHookCount < kMaxShutdownHooks) gShutdownHooks[gShutdownHookCount++] = hook;
}

int32_t AllocHandleSlot(int32_t* handle, uint8_t kind, EngineObject** object) {
  EngineState& engine = Engine();
  *handle = -1;
  if (object) *object = nullptr;
  int32_t free = -1;
  for (int32_t h = 0; h < static_cast<int32_t>(engine.handles.size()); ++h) {
    if (engine.handles[h].kind == kKindFree) {
      free = h;
      break;
    }
  }
  // The slot search comes before the kind checks, so a full table answers -208 even for an unknown
  // kind.
  if (free < 0) return SetEngineError(kErrNoHandles);
  if (kind != kKindTable && kind != kKindMemo && kind != kKindIndex) {
    return SetEngineError(kErrUnknownSwitch);
  }
  ObjectFactory factory = engine.factories[kind];
  if (factory == nullptr) return SetEngineError(kErrUnknownSwitch);
  EngineObject* created = nullptr;
  try {
    created = factory();
  } catch (const std::bad_alloc&) {
    created = nullptr;
  }
  if (created == nullptr) return SetEngineError(kErrNoMemory);
  // The slot is filled only once the object exists, so every earlier failure leaves it free and
  // the count unchanged. The slot owns the object; the pointer given to the caller is only
  // borrowed.
  engine.handles[free].object.reset(created);
  engine.handles[free].kind = kind;
  ++engine.handlesInUse;
  *handle = free;
  if (object) *object = created;
  return kEngineOk;
}

void ReleaseHandleSlot(int32_t handle) {
  EngineState& engine = Engine();
  // A second release of the same handle stops here, so handlesInUse is not lowered twice.
  if (!ValidHandle(engine, handle) || engine.handles[handle].kind == kKindFree) return;
  engine.handles[handle].object.reset();
  engine.handles[handle].kind = kKindFree;
  --engine.handlesInUse;
}

EngineObject* HandleObject(int32_t handle, uint8_t kind) {
  EngineState& engine = Engine();
  if (!ValidHandle(engine, handle) || engine.handles[handle].kind != kind) return nullptr;
  return engine.handles[handle].object.get();
}

// Only an exact match counts: with offset 0 and length 100 locked, asking for offset 10 and length
// 5 answers false.
bool LockTableHas(SysHandle handle, uint32_t offset, uint32_t length) {
  for (const LockEntry& e : Engine().locks) {
    if (e.offset == offset && e.length == length && e.handle == handle) return true;
  }
  return false;
}

int32_t UnlockAllOfFile(SysHandle handle) {
  auto& locks = Engine().locks;
  size_t i = 0;
  while (i < locks.size()) {
    if (locks[i].handle != handle) {
      ++i;
      continue;
    }
    // IoLockRegion removes the entry, so the same position is read again.
    LockEntry e = locks[i];
    // The entry was copied first because this call changes the vector it came from. With entries
    // for files A, B, A, unlocking A removes the first, steps over B and removes the last.
    int32_t r = IoLockRegion(handle, 1, e.offset, e.length);
    if (r < 0) return r;
    if (i < locks.size() && locks[i].offset == e.offset && locks[i].length == e.length &&
        locks[i].handle == handle) {
      ++i;  // not removed (cannot happen after a granted unlock); never loop forever
    }
  }
  return kEngineOk;
}
