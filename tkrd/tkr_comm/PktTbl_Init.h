#ifndef PKTTBL_INIT_H
#define PKTTBL_INIT_H

// The initialisation controller's adapter-table routines that the script's
// CLEARLIDS, WRITESMA and READSMA call (ZeroLIDs, WriteAdapterInitTables,
// PrintOscEntries, PrintTable). They belong to the INIT task's side of the
// daemon; their requests go through the INIT task's packet library, so the
// replies reach the INIT queue, not the interpreter. The interpreter has
// them run on the INIT thread (InitWork), never on its own.

#include "InitCecDumps.h"

// Time-of-day roles of an adapter init table; WRITESMA gives TOD_MASTER.
enum tod_type { TOD_SLAVE = 1, TOD_BACKUP = 2, TOD_MASTER = 3 };

#endif
