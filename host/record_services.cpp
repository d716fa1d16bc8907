#include "hostif/record_services.h"

#include <cstring>

#include "hostif/classes.h"

void Kex$CLEAR(uint8_t* buffer, const HostRecordLayout* layout, int32_t fill) {
  ClassDesc desc(layout, 0);
  const HostLayoutEntry* record = desc.Field(0);
  if (!buffer || !record || record->elementSize < 0) return;
  int64_t recordSize = record->elementSize;
  for (int n = 1; n <= desc.NFields(); ++n) {
    const HostLayoutEntry* e = desc.Field(n);
    if (e->type == kHostTypeGroup) continue;
    int64_t elements = 1;
    for (int d = 0; d < e->dimensionCount && d < kLayoutMaxDimensions; ++d) {
      if (e->dimensions[d] < 0) elements = 0;
      elements *= e->dimensions[d];
      if (elements > recordSize) break;
    }
    int64_t size = static_cast<int64_t>(e->elementSize) * elements;
    if (e->offset < 0 || e->elementSize < 0 || size < 0 || e->offset + size > recordSize) continue;
    int byte = fill < 0 ? 0x00 : fill > 0 ? 0xFF : (e->type == kHostTypePictured ? ' ' : 0x00);
    std::memset(buffer + e->offset, byte, static_cast<size_t>(size));
  }
}
