// The remote-file hooks of the host: unset (null) unless a remote module is installed.
#pragma once

#include <cstdint>

#include "hostif/blocks.h"

extern "C" {
// Takes the remote file name and then the driver name from the string stack (pushed in the order
// driver name, remote name); answers a driver handle or null.
typedef void* (*FindRemoteDriverHook)(void);
typedef void* (*FindRemoteFileHook)(void* driver, HostFile* file, int32_t zero);
typedef int32_t (*CallRemoteFileHook)(void* remote, int32_t operation, ...);
typedef void (*DestroyRemoteFileHook)(void* driver, HostFile* file, int32_t zero);

extern FindRemoteDriverHook FindRemoteDriver;
extern FindRemoteFileHook FindRemoteFile;
extern CallRemoteFileHook CallRemoteFile;
extern DestroyRemoteFileHook DestroyRemoteFile;
}
