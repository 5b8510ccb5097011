#ifndef TAGSIFT_H
#define TAGSIFT_H

#include <ostream>
#include <string>

#include "HwWire.h"

// The VPD tool's process-wide state: its options (-1 = not given), the exit
// code `prc`, and the stream the answers go to (standard output; tests swap
// it). One thread.
struct TagsiftOptions {
    int type = -1;      // -y element word
    int fruid = -1;     // -r FRU word
    int frame = -1;     // -f
    int cage = -1;      // -c
    int chip = -1;      // -i
    int devtype = -1;   // -d
    int port = -1;      // -p
    int partnum = -1;   // -h
    int bpanum = -1;    // -a
    int network = -1;   // -n
    long mtime = -1;    // -t
    bool mtmsGiven = false;
    std::string mtmsid; // -m
};

extern TagsiftOptions opts;
extern int prc;
extern std::ostream* tagOut;

// Element words of -y and FRU words of -r.
enum { TS_CEC = 0, TS_SWITCH = 1, TS_BPA = 2, TS_NETVPD = 3, TS_ALL = 4, TS_PHYSICAL = 5 };
enum { FRU_DCA = 10, FRU_PLANAR = 11, FRU_RISER = 12, FRU_ADAPTER = 13, FRU_BPC = 14,
       FRU_BPD = 15, FRU_BPR = 16, FRU_IBF = 17, FRU_EPO_SW = 18 };

// Ends the run at once with `code`; what was printed stays printed. Thrown
// where the tool exits in the middle of a query (store not openable, device
// listing not startable), caught by the main routine.
struct TagsiftExit {
    int code;
};

// The word of `table` (in table order) whose characters start `arg`; -1 when
// none does.
int matchElementWord(const char* arg);
int matchFruWord(const char* arg);

// Base-10 number from the leading characters (sign, digits); 0 without digits.
long leadingNumber(const char* text);

// Reads the command line into `opts`; false when the program must end with
// exit code 2 before any option is read (two arguments or fewer).
bool parseOptions(int argc, char** argv);

// Runs the one query the options select; leaves the exit code in `prc`.
void processFlags();

// The whole program: parse, query, exit code.
int tagsiftMain(int argc, char** argv);

#endif
