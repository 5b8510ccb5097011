#ifndef FRM_ENV_SCANBENCH_INT_H
#define FRM_ENV_SCANBENCH_INT_H

// What the units of scanbench share: the parse results of the current
// line, the persistent selections, and the entry points of the engineering
// commands (engineering.cpp) and the response printers (printi2cregs.cpp).

#include <cstddef>
#include <cstdint>
#include <string>

#include "client.h"

constexpr uint32_t ABSENT = 0xFADEDDAD;
constexpr int MAX_LIST = 100;

enum Command_list {
    ACK, BIAS, DEST, DUMP, ECHO, EXIT, FILE_CMD, HELP, HEX2BPC, IDS, BIST, INTERPOSERS, LOAD, MASTER, QUERY,
    POWER, READ, REGS, RESET, RING, SCAN, SHELL, STATUS, TEST, WRITE, WRITE_OK, READMEM, WRITEMEM, READTKR,
    WRITETKR, ACKASYNC, I2CREAD, I2CWRITE, I2CREADI, I2CWRITEI, I2CREGS, SWREGS, LED, LAMPTEST, ATTNAS, LINKAS,
    MASTERAS, PORAS, RISERAS, LINKPOLL, ENGSTAT, ENGSTAT2, FANSPEED, SETFANSPEED, DCACLEAR, JTAGDEBUG, FRAMENUM,
    READCVPD, WRITECVPD, READVPD, WRITEVPD, BPCDEBUG, ILEVEL, VERBOSE_MSG, BAD_CMD, COMMENT
};

struct Command_table {
    const char* Command;
    const char* Abbrev;
    const char* Description;
    const char* Help;
};
extern const Command_table ct[59];

struct column {
    uint32_t count = ABSENT;
    uint32_t v[MAX_LIST] = {};
};

struct parse_state {
    uint32_t arg[3];
    column col[3];   // chips, registers, values
    int ncols;
    char file_name[200];
    char host_name[200];
    char hex_string[200];
    char key_word[20];
    std::string tok[6];   // tok[1..5]: the engineering tokens
};
extern parse_state ps;

extern unsigned current_cage;
extern unsigned ring_target;
extern int verbose_messages;
extern int bpc_trace;

// engineering.cpp: runs an engineering command (rows 1, 10, 22, 26-58).
void run_engineering(int cmd);
// Sends raw BPC bytes to every ACTIVE BPA (with the trace echo).
void send2bpc(const uint8_t* bytes, size_t len, uint8_t code);

// printi2cregs.cpp: prints a response to an own BPC request by the command
// sent; returns false when the command has no printer of its own.
bool print_bpc_response(session* s, const uint8_t* r, size_t len);
void hexdump(const uint8_t* p, size_t len, int per_line);
void print_generic(session* s, const uint8_t* r, size_t len);

#endif
