/*
 * Links a host file to a remote file and resolves the link into a handle through the remote
 * module's hooks. SetRemoteLink stores both names in a table element, then runs the same lookup
 * that later callers use, so a link stays only if its remote file is found at once. Handles are
 * not cached: each FindRemoteHandle call goes from file to link, to driver, to remote file. The
 * table is touched only under its lock, and SetRegistry must have run before that.
 */
#include "frame/remote.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "frame/file_block.h"
#include "frame/registration.h"
#include "hostif/remote_hooks.h"
#include "hostif/string_stack.h"

namespace {

RemoteRegistry* gRegistry = nullptr;
bool gRemoteActive = false;

// The key record: the HostFile pointer followed by a zero word.
struct LinkKey {
  HostFile* file;
  uintptr_t zero;
};

// Owns remoteName, which must come from malloc since the destructor frees it. The driver name is
// copied into a zero-filled array, with the last byte left out of the copy, so it is always
// NUL-terminated.
class RemoteLink : public HashElement {
 public:
  RemoteLink(const LinkKey& key, char* remoteName)
      : HashElement(&key, sizeof key), remoteName_(remoteName) {
    size_t n = strnlen(Clip$DrvReg.driverName, sizeof driverName_ - 1);
    std::memcpy(driverName_, Clip$DrvReg.driverName, n);
  }
  ~RemoteLink() override { std::free(remoteName_); }
  const char* RemoteName() const { return remoteName_; }
  const char* DriverName() const { return driverName_; }

 private:
  char* remoteName_;
  char driverName_[sizeof(DrvReg::driverName)] = {};
};

LinkKey KeyOf(HostFile* file) { return LinkKey{file, 0}; }

// The table owns the result, so use it only while the registry lock is held; HDelete destroys it.
RemoteLink* FindLink(HostFile* file) {
  LinkKey key = KeyOf(file);
  return static_cast<RemoteLink*>(Registry().Table().HFind(&key, sizeof key));
}

// Pushes driver name, then remote name, and asks the remote module for the driver.
void* FindDriverOf(const RemoteLink* link) {
  Kex$PushCString(link->DriverName());
  Kex$PushCString(link->RemoteName());
  return FindRemoteDriver();
}

// Holds the registry lock for a scope.
class RegistryLock {
 public:
  RegistryLock() { Registry().Table().Lock(); }
  ~RegistryLock() { Registry().Table().Release(); }
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;
};

}  // namespace

RemoteRegistry::RemoteRegistry() : table_(8, nullptr) {}

RemoteRegistry& Registry() { return *gRegistry; }
void SetRegistry(RemoteRegistry* registry) { gRegistry = registry; }

bool RemoteActive() { return gRemoteActive; }

int32_t FindRemoteHandle(HostFile* file, void** handle) {
  *handle = nullptr;
  if (!FindRemoteDriver) return kHostNotSupported;
  if (!file) return kHostFileNotFound;
  RegistryLock lock;
  RemoteLink* link = FindLink(file);
  if (!link) return kHostNoRemoteFile;
  void* driver = FindDriverOf(link);
  if (!driver) return kHostNoRemoteDriver;
  void* remote = FindRemoteFile ? FindRemoteFile(driver, file, 0) : nullptr;
  if (!remote) return kHostNoRemoteFile;
  *handle = remote;
  return 0;
}

void RemoveRemoteLink(HostFile* file) {
  RegistryLock lock;
  RemoteLink* link = FindLink(file);
  if (!link) return;
  if (FindRemoteDriver) {
    // The driver lookup reads the names held by the link, so it has to come before HDelete, which
    // frees them.
    void* driver = FindDriverOf(link);
    if (driver && DestroyRemoteFile) DestroyRemoteFile(driver, file, 0);
  }
  LinkKey key = KeyOf(file);
  Registry().Table().HDelete(&key, sizeof key);
}

int32_t SetRemoteLink(HostFile* file, Drv_FCB* fcb, const char* value, int32_t length) {
  bool empty = !value || length <= 0 || value[0] == '\0';
  bool linked = (file->linkBits & kFileLinkRemote) != 0;
  if (linked) {
    if (!empty) return kHostNoRemoteFile;
    RemoveRemoteLink(file);
    if (fcb) {
      std::free(fcb->remoteName);
      fcb->remoteName = nullptr;
    }
    // Clears only the remote bit: 0x03 becomes 0x02, so the no-trace bit survives.
    file->linkBits &= static_cast<uint8_t>(~kFileLinkRemote);
    // Cleared even while other files stay linked: the byte only makes local OPENs answer 90,
    // and an unlink lets them run again (their linked files still go to the remote module).
    gRemoteActive = false;
    return 0;
  }
  if (empty) return 0;

  char* name = nullptr;
  int32_t r = CopyHostText(value, length, &name);
  if (r != 0) return r;
  char* kept = nullptr;
  // Two copies, because the link and the Drv_FCB each free their own.
  r = CopyHostText(value, length, &kept);
  if (r != 0) {
    std::free(name);
    return r;
  }
  RegistryLock lock;
  RemoteLink* link = nullptr;
  try {
    link = new RemoteLink(KeyOf(file), name);
  } catch (const std::bad_alloc&) {
    link = nullptr;
  }
  if (!link) {
    // No link was constructed, so its destructor will not free the name.
    std::free(name);
    std::free(kept);
    return kHostNoMemory;
  }
  Registry().Table().HAdd(link);
  if (fcb) {
    std::free(fcb->remoteName);
    fcb->remoteName = kept;
  } else {
    std::free(kept);
  }
  void* handle = nullptr;
  // Takes the registry lock a second time on this thread, which works because it is re-entrant.
  r = FindRemoteHandle(file, &handle);
  if (r != 0) {
    if (fcb) {
      std::free(fcb->remoteName);
      fcb->remoteName = nullptr;
    }
    // Undoes the HAdd; deleting the link also frees name.
    LinkKey key = KeyOf(file);
    Registry().Table().HDelete(&key, sizeof key);
    return r;
  }
  file->linkBits |= kFileLinkRemote;
  gRemoteActive = true;
  return 0;
}
