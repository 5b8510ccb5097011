#ifndef INITCECDUMPS_H
#define INITCECDUMPS_H

// Dumps of adapter init tables and SCOM vectors into the Init trace log,
// and the routines through which the test-script interpreter writes or
// clears a CEC's adapter init tables. Requests go through the INIT task's
// `pkt`, so their replies come back on the INIT queue.

#include <cstdint>
#include <functional>
#include <istream>
#include <vector>

#include "MP_Regs_Cmd.h"
#include "Tkr_MSG.h"

class ReadTableEntries_MSG;

// One line of the adapter info file "tkrtest.TODinfo.f<frame>-<cage>".
struct sma_info {
    int sma_chip = 0;
    uint16_t physid = 0;
    uint16_t partnerid = 0;
    int primary_sma = 0;
    int is_present = 0;
};

void PrintScomVecPlain(const std::vector<MP_Regs_Cmd_t>& cmds);
// Decodes an adapter init table read (table 4 only).
void PrintTable(ReadTableEntries_MSG* m, int entry);
// Decodes the first 8 oscillator (TOD) records of a read.
void PrintOscEntries(ReadTableEntries_MSG* m);
// 0 read, 1 file not opened, 2 bad line. Lines with the primary flag come
// last (the last such line only).
int readSMAinfo_from_file(unsigned int frame, unsigned int cage, std::vector<sma_info>& out);
// The lines of an adapter info file: 0, or 2 at the first bad line.
int readSMAinfo(std::istream& in, std::vector<sma_info>& out);
// Clears the CEC's MP flags table and adapter init table; 0.
int ZeroLIDs(unsigned int frame, unsigned int cage);
// Writes a CEC's adapter init table from the adapter info file; 0, 1 on a
// file error, -1 without table storage.
int WriteAdapterInitTables(unsigned int frame, unsigned int cage, unsigned int tod_type, unsigned int tod_id);

// Work of another task (the script interpreter's CLEARLIDS, WRITESMA and
// READSMA) that uses the INIT task's packet library or trace log: those
// belong to the INIT thread, so the work is sent to the INIT queue as
// TK_INIT_WORK, run there by `runInitWork`, and sent back to the queue in
// hw.id with its result. What `work` uses must be its own (captured by value):
// the sender may have stopped waiting.
class InitWork : public Tkr_MSG {
public:
    explicit InitWork(std::function<int()> w, unsigned char replyQueue);
    std::function<int()> work;
    int result = 0;
};

// On the INIT thread: runs the work and hands the message back.
void runInitWork(InitWork* w);

#endif
