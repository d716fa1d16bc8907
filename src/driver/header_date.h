// The date the table engine writes into the headers of the files the driver creates and updates.
//
// The host may fix "today" (a script run or a test that must write the same header dates every
// time, HostSetToday); while it does, the table engine is given that date, otherwise it goes back
// to the system's date. The engines know nothing of the host, so the dispatcher hands the date
// down before every operation it runs: OPEN and CREATE, and every other one that may write a
// header (record writes, CLOSE or DESTROY of a changed table).
#pragma once

void UseHostHeaderDate();
