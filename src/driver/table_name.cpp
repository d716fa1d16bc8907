/*
 * Completes the table name and replaces the one in the file block only after the check and the
 * copy have both succeeded.
 */
#include "driver/table_name.h"

#include <cstdlib>
#include <cstring>

#include "hostif/file_names.h"

int32_t CheckTableName(Drv_FCB* file) {
  char completed[kDrvNameSize];
  int32_t r = drv_ChkName(file->fileName, completed, ".DBF", 0);
  if (r != 0) return r;
  char* copy = strdup(completed);
  if (!copy) return kHostNoMemory;
  std::free(file->fileName);
  file->fileName = copy;
  return 0;
}
