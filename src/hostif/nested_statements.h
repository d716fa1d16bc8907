// The host's own file statements, which re-enter the driver's entry CLIPPER on the calling
// thread. Each leaves its outcome for Kex$ERRORCODE and answers it; RESET and REGET take their
// position text from the string stack, POSITION leaves its text there.
#pragma once

#include <cstdint>

#include "hostif/blocks.h"

extern "C" {
int32_t Kex$FILE_OPEN(HostFile* file, int32_t mode);
int32_t Kex$FILE_CLOSE(HostFile* file);
int32_t Kex$FILE_STREAM(HostFile* file);
int32_t Kex$FILE_WATCH(HostFile* file);
int32_t Kex$FILE_LOCKf(HostFile* file);
int32_t Kex$FILE_HOLDf(HostFile* file);
int32_t Kex$FILE_HOLDfi(HostFile* file, int32_t seconds);
int32_t Kex$FILE_SETf(HostFile* file);
int32_t Kex$FILE_SETfk(HostFile* file, HostKey* key);
int32_t Kex$FILE_SETfl(HostFile* file, int32_t record);
int32_t Kex$FILE_SETk(HostKey* key);
int32_t Kex$FILE_SETkk(HostKey* key, HostKey* value);
int32_t Kex$FILE_SETkl(HostKey* key, int32_t record);
int32_t Kex$FILE_SETkkl(HostKey* key, HostKey* value, int32_t record);
int32_t Kex$FILE_RESETf(HostFile* file);
int32_t Kex$FILE_RESETk(HostKey* key);
int32_t Kex$FILE_NEXT(HostFile* file);
int32_t Kex$FILE_PREV(HostFile* file);
int32_t Kex$FILE_POSITIONf(HostFile* file);
int32_t Kex$FILE_POSITIONk(HostKey* key);
int32_t Kex$FILE_REGETf(HostFile* file);
int32_t Kex$FILE_GETfl(HostFile* file, int32_t record);
}
