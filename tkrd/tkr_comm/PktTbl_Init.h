#ifndef PKTTBL_INIT_H
#define PKTTBL_INIT_H

// The initialisation controller's adapter-table routines that the script's
// CLEARLIDS, WRITESMA and READSMA call (ZeroLIDs, WriteAdapterInitTables,
// PrintOscEntries, PrintTable). They belong to the INIT task's side of the
// daemon; their requests go through the INIT task's packet library, so the
// replies reach the INIT queue, not the interpreter.

#include "InitCecDumps.h"

// The time-of-day role WRITESMA gives the adapter init table.
constexpr unsigned int TOD_MASTER = 3;

#endif
