// Links of files to remote files, through the host's remote-file hooks.
//
// The registry (a ProtectedHashTable of 8 buckets, keyed by the HostFile pointer followed by a
// zero word) holds one RemoteLink per linked file: the remote file name and the driver name.
// Locking: the registry lock is re-entrant and is taken inside the dispatcher's CallLock.
#pragma once

#include <cstdint>

#include "hostif/blocks.h"
#include "hostif/classes.h"

class RemoteRegistry {
 public:
  RemoteRegistry();
  ProtectedHashTable& Table() { return table_; }

 private:
  ProtectedHashTable table_;
};

// Created and destroyed with the frame's other process-wide objects (dispatcher.cpp).
RemoteRegistry& Registry();
void SetRegistry(RemoteRegistry* registry);

// Set when a link is made; cleared by every unlink (PROPSET 29510 with an empty value), also
// while other files stay linked; DESTROY of a linked file leaves it as it is. While it is set,
// OPEN and SHARE of a file that is not linked answer 90.
bool RemoteActive();

// The remote handle of a linked file: 0, 80 (no remote module), 2 (no file), 95 (no remote
// driver) or 96 (no remote file, also when the file has no link).
[[nodiscard]] int32_t FindRemoteHandle(HostFile* file, void** handle);

// PROPSET 29510 (remote link): links, unlinks or refuses; 0 or a host code.
[[nodiscard]] int32_t SetRemoteLink(HostFile* file, Drv_FCB* fcb, const char* value,
                                    int32_t length);
// Removes the link of a file (destroying the remote file when its driver is found).
void RemoveRemoteLink(HostFile* file);

constexpr int32_t kRemoteLinkProperty = 29510;
