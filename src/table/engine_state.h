// Process-wide state of the engines: the handle table of open engine objects, the lock table of
// byte ranges this process holds, the close routines per object kind, start-up and shutdown.
//
// The engines are single-threaded: the driver serialises every call into them, so nothing here
// is protected by a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "table/immortal.h"
#include "table/io.h"

// Kinds of engine object held in a handle slot.
enum ObjectKind : uint8_t {
  kKindFree = 0,
  kKindTable = 1,  // DbfTable
  kKindMemo = 3,   // DbtMemo
  kKindIndex = 7,  // NtxIndex
};
constexpr int kObjectKindCount = 10;

// Base of every object a handle slot owns (tables, memo files, indexes).
//
// Lifetime rule, the same for every kind: an object owns its file; freeing the object (its
// close routine, a failed open, EngineShutdown, a new EngineStartup) closes the file if it is
// still open, which also drops its region locks. So an object whose close failed (a failed
// flush or unlock) never leaves its file open or locked once it is freed. Close routines close
// through CloseFile, which marks the file closed so that it is closed once.
struct EngineObject {
  EngineObject() = default;
  EngineObject(const EngineObject&) = delete;
  EngineObject& operator=(const EngineObject&) = delete;
  virtual ~EngineObject() { (void)CloseFile(); }

  // IoClose of the file when it is open (0 when it is not); the file is closed afterwards
  // whatever IoClose answered.
  int32_t CloseFile();

  SysHandle file = kNoSysHandle;
};

struct HandleSlot {
  std::unique_ptr<EngineObject> object;  // owned; freed when the object is closed
  uint8_t kind = kKindFree;
};

// One region locked through IoLockRegion and not yet unlocked. Identified by all three fields.
struct LockEntry {
  uint32_t offset;
  uint32_t length;
  SysHandle handle;
};

using CloseRoutine = int32_t (*)(int32_t engineHandle);
using ObjectFactory = EngineObject* (*)();  // a new zero-initialised object, or null
using ShutdownHook = void (*)();

struct DbfTable;

struct EngineState {
  int32_t engineError = 0;             // last result of an engine operation
  DbfTable* currentTable = nullptr;    // selected by the last table operation
  std::vector<HandleSlot> handles;     // capacity fixed at start-up
  int16_t handlesInUse = 0;
  std::vector<LockEntry> locks;        // in use, packed at the front, in locking order
  int16_t lockCapacity = 0;            // twice the handle capacity
  CloseRoutine closeRoutines[kObjectKindCount] = {};
  ObjectFactory factories[kObjectKindCount] = {};
  int32_t defaultDateFormat = 2;
  uint32_t lastReadCount = 0;          // bytes the last IoRead delivered, also when short
  bool started = false;
};

// The one instance, constant-initialised (there before any dynamic initialisation, and
// reached without a guard on the engines' hottest paths) and never destroyed (immortal.h):
// objects still open when the process exits are not torn down by static destructors, which
// could run after the file primitives' state is gone; the system closes their descriptors and
// drops their locks at exit. EngineShutdown closes them and frees the tables' storage.
extern Immortal<EngineState> gEngineState;
inline EngineState& Engine() { return gEngineState.value; }

// Sets the engine error and answers it.
inline int32_t SetEngineError(int32_t code) {
  Engine().engineError = code;
  return code;
}

// The most handle slots the 16-bit counts allow (twice as many lock entries).
constexpr int32_t kMaxHandleCapacity = 16383;

// Discards earlier tables; handle capacity n - 5, lock capacity twice that. n < 5, or more than
// kMaxHandleCapacity slots: -213.
// A date format (low byte) below 2 or above 19 becomes 2.
[[nodiscard]] int32_t EngineStartup(int32_t handleCount, int32_t dateFormat);
// Closes every object still open through its kind's close routine (results ignored), frees the
// tables and runs the shutdown hooks (the key-expression registry installs one).
void EngineShutdown();

// Each engine registers, for its kind, how to allocate an object and how to close one given
// its handle. Registering again replaces the earlier entries. EngineStartup clears the close
// routines, so an engine registers on every open and create, before AllocHandleSlot.
void RegisterObjectKind(uint8_t kind, ObjectFactory factory, CloseRoutine close);
// Adds a hook that every EngineShutdown runs, once however often it is added. The table holds 8
// hooks (the engines install one); further ones are not added.
void AddShutdownHook(ShutdownHook hook);

// Takes the lowest free slot and allocates a new object of the kind. No free slot: -208;
// a kind without a factory: -256; allocation failure: -203. The handle is -1 on failure.
[[nodiscard]] int32_t AllocHandleSlot(int32_t* handle, uint8_t kind, EngineObject** object);
// Gives a slot back: frees its object, marks it free. Called by the kinds' close routines and
// by opens that fail after taking a slot.
void ReleaseHandleSlot(int32_t handle);
// The object of a slot when the handle is valid and holds that kind, else null.
EngineObject* HandleObject(int32_t handle, uint8_t kind);
template <class T>
T* HandleObjectAs(int32_t handle, uint8_t kind) {
  return static_cast<T*>(HandleObject(handle, kind));
}

// Lock-table lookup: an entry with this offset, length and handle exists.
bool LockTableHas(SysHandle handle, uint32_t offset, uint32_t length);
// Unlocks every region the handle holds, front to back; stops at the first failure and
// answers it.
[[nodiscard]] int32_t UnlockAllOfFile(SysHandle handle);
