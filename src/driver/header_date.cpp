/*
 * Hands a host-fixed date to the table engine, or clears it.
 */
#include "driver/header_date.h"

#include "hostif/timing.h"
#include "table/dbf_table.h"

void UseHostHeaderDate() {
  HostDate date{};
  if (HostFixedToday(&date))
    DbfSetToday(date.year, date.month, date.day);
  else
    DbfClearToday();
}
