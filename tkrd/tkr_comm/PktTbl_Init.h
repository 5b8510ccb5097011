#ifndef PKTTBL_INIT_H
#define PKTTBL_INIT_H

// The initialisation controller's adapter-table routines that the script's
// CLEARLIDS, WRITESMA and READSMA call. They belong to the INIT task's
// side of the daemon; their requests go through the INIT task's packet
// library, so the replies reach the INIT queue, not the interpreter.

#include <cstdint>

class ReadTableEntries_MSG;

enum tod_type { TOD_SLAVE = 1, TOD_BACKUP = 2, TOD_MASTER = 3 };

// Clears table files 3 and 4 of the CEC at (frame, cage) inside a download
// window; the requests are queued, not awaited. Always 0.
int ZeroLIDs(uint32_t frame, uint32_t cage);
// Writes the CEC's adapter init tables (file 4, flags file 3) from the
// adapter list in "tkrtest.TODinfo.f<frame>-<cage>" with the given
// time-of-day role. 1: the list cannot be read; -1: no storage for the
// table; 0 otherwise.
int WriteAdapterInitTables(uint32_t frame, uint32_t cage, tod_type role, uint8_t tod_id);
// Trace the eight oscillator records at the start of a file-4 reply / the
// reply's init-table records (a position above 7 adds the CEC heading).
void PrintOscEntries(ReadTableEntries_MSG* m);
void PrintTable(ReadTableEntries_MSG* m, uint32_t position);

#endif
