// scanbench: the command reader, parser, command table and the JTAG
// commands of the engineering tool for switch boards.
#include "scanbench.h"

#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "scanbench_int.h"
#include "session.h"

namespace {
constexpr const char* kUnit = "scanbench";
}

// A row's position is the command's code: lookup returns the index, and parse_cmd and run_command
// compare it with constants such as DEST and READ. Rows can't be moved or inserted without
// changing those constants to match. An abbreviation of " " means the command has none. Names
// differing only in case, such as "j" and "J", are different commands.
const Command_table ct[59] = {
    {"ack", "a", "Acknowledge pending asynchronous messages", "ack: sends an acknowledgement for every pending asynch."},
    {"bias", "B", "Power supply bias", "bias level [percent]: level 1 (1.8V) or 3 (3.3V), -30 to +30 percent."},
    {"dest", "d", "Select or add a destination", "dest host[:tty[:cage]] or dest session-number."},
    {"dump", " ", "Dump memory to a file", "dump hex-address hex-count file."},
    {"echo", " ", "Echo test", "echo [count [length]]: decimal, 1 to 100 times, 16 to 1040 bytes."},
    {"exit", "^D", "Leave the command file or the program", "exit: ends the current command file."},
    {"file", "f", "Run commands from a file", "file name: also tried with the suffix .scanbench."},
    {"help", "h", "Help", "help [command]."},
    {"hex2bpc", "g", "Send raw bytes to every BPC", "hex2bpc hex-string: an even number of hex digits."},
    {"IDs", "I", "JTAG chip IDs of the current ring", "IDs."},
    {"bist", "BI", "Riser BIST signature", "bist ring: 1 to 16."},
    {"interposers", "i", "Installed risers", "interposers."},
    {"load", " ", "Load a file", "load file [offset] [length]."},
    {"master", " ", "Act as master", "master: requests are written even when another console leads."},
    {"query", "q", "Session report", "query asynch|counts|dest|Dest_all|mtms|status|times."},
    {"power", "P", "Switch board power", "power on|off."},
    {"read", "j", "JTAG register read", "read [chips] [registers]: a number or a list ( a b c:d )."},
    {"regs", "x", "Register legend", "regs."},
    {"reset", "T", "Reset the switch or a riser", "reset slot: 0 switch, 1-16 riser, 255 all."},
    {"ring", "G", "Select or show the JTAG ring", "ring [n]: 0 switch chips, 1-16 risers."},
    {"scan", "S", "Scan a chip's ring into a file", "scan chip: 0 to 7."},
    {"shell", "!", "Shell escape", "shell [command]: runs the command, or $SHELL."},
    {"status", "s", "Switch status packet", "status."},
    {"test", " ", "Test", "test number."},
    {"write", "J", "JTAG register write", "write chips registers values."},
    {"write_ok", " ", "Print OK after writes", "write_ok: prints OK after each write and stops prompting."},
    {"readMem", "m", "Read DCA memory", "readMem hex-address [decimal-count]."},
    {"writeMem", "M", "Write DCA memory", "writeMem hex-address hex-string."},
    {"readTKR", "n", "Read the TKR memory area", "readTKR."},
    {"writeTKR", "N", "Write the TKR memory area", "writeTKR hex-string."},
    {"ackAsync", "AA", "Acknowledge a DCA asynch", "ackAsync hex-sequence."},
    {"i2cRead", "Ir", "Generic I2C read", "i2cRead channel hex-address count."},
    {"i2cWrite", "Iw", "Generic I2C write", "i2cWrite channel hex-address hex-data."},
    {"i2cReadI", "Id", "Read an I2C DIO index", "i2cReadI index."},
    {"i2cWriteI", "ID", "Write an I2C DIO index", "i2cWriteI index hex-2-bytes."},
    {"i2cregs", "IA", "Dump all I2C registers", "i2cregs."},
    {"swregs", "IS", "Dump the switch I2C registers", "swregs."},
    {"led", "l", "LED commands", "led location|SA|Drawer|IDList|isSA|SAList|isID|* [state]."},
    {"lamptest", "L", "Lamp test", "lamptest."},
    {"attnAs", "EA", "Generate a switch attention asynch", "attnAs chip."},
    {"linkAs", "EU", "Generate a link up asynch", "linkAs."},
    {"masterAs", "EM", "Generate a DCA master asynch", "masterAs."},
    {"porAs", "EP", "Generate a POR complete asynch", "porAs."},
    {"riserAs", "ER", "Generate a riser plug asynch", "riserAs."},
    {"linkpoll", "EL", "Poll the switch link status", "linkpoll."},
    {"engStat", "ES", "Engineering status packet", "engStat."},
    {"engStat2", "Es", "Engineering status packet version 2", "engStat2."},
    {"fanspeed", "Ef", "Fan speed and temperature", "fanspeed."},
    {"setfanspeed", "EF", "Set the fan speed", "setfanspeed rpm [L]."},
    {"dcaclear", "EC", "Clear the DCA debug buffer", "dcaclear."},
    {"jtagdebug", "jdb", "JTAG debug lines and registers", "jtagdebug name [value]."},
    {"framenum", "fn", "Get or set the frame number", "framenum [number]."},
    {"readCVPD", "Cv", "Read chassis VPD", "readCVPD [channel]."},
    {"writeCVPD", "CV", "Write chassis VPD", "writeCVPD [channel] vpd."},
    {"readVPD", "v", "Read FRU VPD", "readVPD hex-fru-id."},
    {"writeVPD", "V", "Write FRU VPD", "writeVPD hex-fru-id file."},
    {"bpcdebug", "bpcd", "BPC tracing", "bpcdebug on|off|1|0."},
    {"ilevel", "il", "Interface level", "ilevel."},
    {"verbose", "vb", "Verbose messages", "verbose: toggles the 0x71 dumps."},
};

namespace {
// Type and Abbrev are both accepted as the operand of "query", with case significant: "d" is dest
// and "D" is Dest_all.
struct Query_table {
    const char* Type;
    const char* Abbrev;
};
// These values double as indexes into qt, because cmd_query uses the matching row number directly
// as the query kind. Q_BAD is 7, one past the last row, so it can stand for "no match".
enum Query_list { Q_ASYNCH, Q_COUNTS, Q_DEST, Q_DEST_ALL, Q_MTMS, Q_STATUS, Q_TIMES, Q_BAD };
const Query_table qt[7] = {{"asynch", "a"}, {"counts", "c"}, {"dest", "d"}, {"Dest_all", "D"},
                           {"mtms", "m"},   {"status", "s"}, {"times", "t"}};

// Maps a chip's JTAG ID to the length of its scan ring. scan_callback ends a scan whose ID is not
// listed, so a new chip level needs a row here before it can be scanned.
struct Scan_lengths {
    uint32_t JTAG_id;
    unsigned bit_length;
};
const Scan_lengths scan_len_table[3] = {{0x01FA9049, 120000}, {0x21FA9049, 150823}, {0x31FA9049, 150823}};
// Position of chips 0 to 7 on the ring, counted from 1. Chip 4 is at position 1 and chip 0 at
// position 4. scan_callback takes from it both the IR_allscan row (position - 1) and the number of
// bypass bits to skip.
const int ring_location[8] = {4, 6, 2, 8, 1, 7, 3, 5};
// Indexed by ring position minus one, not by chip number. Chip 0 sits at position 4 and therefore
// uses row 3. The five bytes of the row are sent as the data of the UPDATE_IR request.
const uint8_t IR_allscan[8][5] = {{0x1F, 0xFF, 0xFF, 0xFF, 0xFF}, {0xF8, 0xFF, 0xFF, 0xFF, 0xFF},
                                  {0xFF, 0xC7, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFE, 0x3F, 0xFF, 0xFF},
                                  {0xFF, 0xFF, 0xF1, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0x8F, 0xFF},
                                  {0xFF, 0xFF, 0xFF, 0xFC, 0x7F}, {0xFF, 0xFF, 0xFF, 0xFF, 0xE3}};

// The selection of the last accepted read. cmd_read falls back on it when the operator gives no
// chips, or no operands at all.
column last_read_chips, last_read_regs, last_write_chips;
// Number of "file" commands being run inside one another. Zero means the outermost input, where
// end of file or "exit" ends the program's input instead of just returning to the calling file.
int file_depth = 0;
std::string args_file = "scanbench.args";
}  // namespace

// The one parse result, overwritten by the next call of parse_cmd. A handler that reads further
// lines, as run_file does, must take what it needs from here before the first of them is parsed.
parse_state ps;
unsigned current_cage = 0;
// Ring used by read, write and IDs, 0 to 16. cmd_ring changes it locally without sending anything;
// cmd_scan sets it to 0 for the length of one send.
unsigned ring_target = 0;
int verbose_messages = 0;
int bpc_trace = 0;

namespace {

// Marks operands as ABSENT rather than zero, since 0 is a valid chip, ring, slot and address. The
// old list values stay in the columns; only count says how many of them are valid.
void reset_parse()
{
    for (auto& a : ps.arg) a = ABSENT;
    for (auto& c : ps.col) c.count = ABSENT;
    ps.ncols = 0;
    ps.file_name[0] = ps.host_name[0] = ps.hex_string[0] = ps.key_word[0] = 0;
    for (auto& t : ps.tok) t.clear();
}

// Up to three hex numbers into arg[]; returns the text after them.
const char* hex_args(const char* p)
{
    // Stops at the first word that is not wholly hex, leaving its operand and the later ones
    // ABSENT. "10 ff zz" gives arg[0] = 0x10 and arg[1] = 0xff, with arg[2] ABSENT.
    for (int i = 0; i < 3; ++i) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!std::isxdigit(static_cast<unsigned char>(*p))) break;
        char* end;
        unsigned long v = std::strtoul(p, &end, 16);
        // A number must end at white space or at the end of the text. "12g" is refused as a whole
        // rather than read as 0x12, and the returned pointer stays before it.
        if (*end && !std::isspace(static_cast<unsigned char>(*end))) break;
        ps.arg[i] = uint32_t(v);
        p = end;
    }
    return p;
}

// Splits operands for the commands that interpret their own text. Words go to tok[1] to tok[5];
// tok[0] is left empty and anything after the fifth word is dropped. Blanks, commas and line ends
// separate words, and a run of them counts as one separator, so an operand can't be skipped by
// writing two commas.
void tokenize_string(const char* p)
{
    int n = 1;
    while (*p && n <= 5) {
        while (*p == ' ' || *p == ',' || *p == '\n' || *p == '\t' || *p == '\r') ++p;
        if (!*p) break;
        std::string t;
        if (*p == '"') {
            // A quoted word may contain blanks and commas, and both quotes stay in the token. The
            // text 3 "a b",c gives tok[1] = 3, tok[2] = "a b" with its quotes, and tok[3] = c.
            t += *p++;
            while (*p && *p != '"') t += *p++;
            if (*p == '"') t += *p++;
        } else {
            while (*p && *p != ' ' && *p != ',' && *p != '\n' && *p != '\t' && *p != '\r') t += *p++;
        }
        ps.tok[n++] = t;
    }
}

// The chips, registers and values columns: a number or a parenthesised
// list with a:b ranges. False after an error message.
bool parse_lists(const char* p)
{
    // Numbers are hex. "( 0 2:4 ) 10" fills col[0] with 0, 2, 3, 4 and col[1] with 0x10, and sets
    // ncols to 2. What a column means depends on the command: a lone column of "read" holds
    // registers, not chips.
    for (int c = 0; c < 3; ++c) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p || *p == '\n' || *p == '\r') break;
        column& col = ps.col[c];
        // Replaces ABSENT by 0 so the values can be appended. An empty list "()" therefore ends
        // with count 0, which differs from a column that was not typed.
        col.count = 0;
        if (*p == '(') {
            ++p;
            for (;;) {
                while (*p == ' ' || *p == '\t') ++p;
                if (*p == ')') {
                    ++p;
                    break;
                }
                // An unclosed list is accepted: the values read so far are kept and only the log
                // mentions it. The next column then finds the end of the line and stops the outer
                // loop.
                if (!*p || *p == '\n' || *p == '\r') {
                    DLOG("Final parenthesis missing.  Adding it at the end of the line.");
                    break;
                }
                if (*p == ':') {
                    std::printf("A range must have an initial value.\n");
                    return false;
                }
                const char* start = p;
                char* end;
                unsigned long v = std::strtoul(p, &end, 16);
                // strtoul leaves end at the start when it converts nothing. Without this test the
                // loop would stay on the same character forever.
                if (end == p) {
                    std::printf("Can't interpret input in %s   starting at %s", ps.hex_string, start);
                    std::printf("\n");
                    return false;
                }
                p = end;
                if (*p == ':') {
                    ++p;
                    unsigned long w = std::strtoul(p, &end, 16);
                    if (end == p) {
                        std::printf("Can't interpret input in %s   starting at %s\n", ps.hex_string, start);
                        return false;
                    }
                    p = end;
                    // Both ends are included, so 2:4 gives three values. Equal or falling bounds
                    // such as 4:4 are refused.
                    if (w <= v) {
                        std::printf("The end of a range must exceed the start.\n");
                        return false;
                    }
                    // The list size also bounds the loop, so a huge range ends once MAX_LIST
                    // values are stored. Values beyond that are dropped without a message.
                    for (unsigned long x = v; x <= w && col.count < MAX_LIST; ++x) col.v[col.count++] = uint32_t(x);
                } else if (col.count < MAX_LIST) {
                    col.v[col.count++] = uint32_t(v);
                }
            }
        } else {
            const char* start = p;
            char* end;
            unsigned long v = std::strtoul(p, &end, 16);
            // Outside parentheses the number must be followed by white space or the end of the
            // line, so "5:7" is valid inside a list but an error here.
            if (end == p || (*end && !std::isspace(static_cast<unsigned char>(*end)))) {
                std::printf("Can't interpret input in %s   starting at %s\n", ps.hex_string, start);
                return false;
            }
            col.v[col.count++] = uint32_t(v);
            p = end;
        }
        // Set after the column is complete. The command handlers use ncols to tell which operand
        // forms were typed.
        ps.ncols = c + 1;
    }
    return true;
}

// Compares with full names and abbreviations, case included, and returns the row index as the
// command code or BAD_CMD. The first matching row wins. The " " placeholder is skipped so that it
// can't match as an abbreviation.
int lookup(const std::string& w)
{
    for (int i = 0; i < 59; ++i)
        if (w == ct[i].Command || (std::strcmp(ct[i].Abbrev, " ") != 0 && w == ct[i].Abbrev)) return i;
    return BAD_CMD;
}

// Turns one line into a command code and leaves the operands in ps. Syntax problems in a list are
// reported here, but range checks are left to the cmd_ functions. COMMENT stands for a line that
// needs no action: blank, starting with #, or already answered with an error message.
int parse_cmd(const char* line)
{
    reset_parse();
    const char* p = line;
    while (*p == ' ') ++p;
    if (!*p || *p == '\n' || *p == '\r' || *p == '#') {
        DLOG("Comment: %.*s", int(std::strcspn(line, "\r\n")), line);
        return COMMENT;
    }
    DLOG("Request: %.*s", int(std::strcspn(line, "\r\n")), line);
    std::snprintf(ps.hex_string, sizeof ps.hex_string, "%.199s", p);
    if (!std::isgraph(static_cast<unsigned char>(*p))) {
        hex_args(p);
        return ps.arg[0] == ABSENT ? BAD_CMD : READ;
    }
    std::string word;
    while (*p && !std::isspace(static_cast<unsigned char>(*p))) word += *p++;
    int cmd = lookup(word);
    if (cmd == BAD_CMD) return BAD_CMD;
    while (*p == ' ' || *p == '\t') ++p;
    const char* rest = p;
    // The copy of the whole line made above is dropped once the command is known, so that
    // hex_string holds text only for the commands that fill it below.
    ps.hex_string[0] = 0;
    switch (cmd) {
    case DEST: std::sscanf(rest, "%199s", ps.host_name); break;
    case DUMP: {
        unsigned a, c;
        char f[200] = {};
        // sscanf returns how many operands it converted, or a negative value for an empty rest,
        // and just those are stored. "dump 1000 20" sets arg[0] = 0x1000 and arg[1] = 0x20 and
        // leaves the file name empty for cmd_dump to report.
        int n = std::sscanf(rest, "%x %x %199s", &a, &c, f);
        if (n >= 1) ps.arg[0] = a;
        if (n >= 2) ps.arg[1] = c;
        if (n >= 3) std::snprintf(ps.file_name, sizeof ps.file_name, "%s", f);
        break;
    }
    case ECHO: {
        int a, b;
        // Count and length are decimal here, unlike the hex operands of most other commands: "echo
        // 10" means ten times, not sixteen.
        int n = std::sscanf(rest, "%d %d", &a, &b);
        if (n >= 1) ps.arg[0] = uint32_t(a);
        if (n >= 2) ps.arg[1] = uint32_t(b);
        break;
    }
    case FILE_CMD: std::sscanf(rest, "%199s", ps.file_name); break;
    case HEX2BPC: std::sscanf(rest, "%199s", ps.hex_string); break;
    case LOAD: {
        unsigned a, b;
        // The file name comes first, so the numeric operands count from the second conversion: n
        // is 2 when an offset was given and 3 with a length as well.
        int n = std::sscanf(rest, "%199s %x %x", ps.file_name, &a, &b);
        if (n >= 2) ps.arg[0] = a;
        if (n >= 3) ps.arg[1] = b;
        break;
    }
    case QUERY:
    case POWER: std::sscanf(rest, "%19s", ps.key_word); break;
    case HELP: std::sscanf(rest, "%19s", ps.key_word); break;
    case READ:
    case REGS:
    case WRITE:
        // Kept for the messages of parse_lists, which quote the operand text together with the
        // place where reading stopped.
        std::snprintf(ps.hex_string, sizeof ps.hex_string, "%.199s", rest);
        // parse_lists has already printed the reason. COMMENT makes run_command do nothing, where
        // BAD_CMD would add a second, misleading message about an unknown request.
        if (!parse_lists(rest)) return COMMENT;
        break;
    case RESET:
    case RING:
    case SCAN:
    case TEST: {
        int v;
        if (std::sscanf(rest, "%d", &v) == 1) ps.arg[0] = uint32_t(v);
        break;
    }
    // The rest of the line is kept with its blanks, because it is a whole shell command rather
    // than one word. It shares file_name, so cmd_shell reads its command from there.
    case SHELL: std::snprintf(ps.file_name, sizeof ps.file_name, "%.199s", rest); break;
    default:
        // The codes from READMEM onward belong to commands that read their operands from tok[].
        // The comparison depends on those commands staying together at the end of ct. The
        // remaining commands get up to three hex numbers in arg[].
        if (cmd == BIAS || cmd == BIST || cmd == STATUS || cmd >= READMEM) tokenize_string(rest);
        else hex_args(rest);
        break;
    }
    return cmd;
}

// --- commands ---------------------------------------------------------------

int bit_mask(const column& chips)
{
    int m = 0;
    for (uint32_t i = 0; i < chips.count; ++i) m |= 1 << chips.v[i];
    return m;
}

// Limits chips to 0 to 7, the eight bits that bit_mask and the counting loops handle. It stops at
// the first bad number and names it. An empty list passes.
bool chips_ok(const column& chips)
{
    for (uint32_t i = 0; i < chips.count; ++i)
        if (chips.v[i] > 7) {
            std::printf("Chip number 0x%x is too big.\n", chips.v[i]);
            return false;
        }
    return true;
}

// Register addresses run from 0 to 0x1FF. As in chips_ok, an empty list passes, so callers that
// need an entry must test the count themselves.
bool regs_ok(const column& regs)
{
    for (uint32_t i = 0; i < regs.count; ++i)
        if (regs.v[i] >= 512) {
            std::printf("JTAG register address 0x%x is out of range\n", regs.v[i]);
            return false;
        }
    return true;
}

void cmd_read()
{
    // Checked first: a refused read leaves the previous selection alone.
    column chips = last_read_chips, regs = last_read_regs;
    // Two columns are chips and registers; a single column is registers for the chips of the last
    // accepted read. With no operands the previous read is repeated. After "read 3 10", the line
    // "read 11" reads register 0x11 of chip 3.
    if (ps.ncols >= 2) {
        chips = ps.col[0];
        regs = ps.col[1];
    } else if (ps.ncols == 1) {
        regs = ps.col[0];
    }
    if (regs.count == ABSENT || regs.count == 0) {
        std::printf("At least one register address must be specified on read.\n");
        return;
    }
    if (chips.count == ABSENT || chips.count == 0) {
        std::printf("At least one chip number must be specified on read.\n");
        return;
    }
    if (!chips_ok(chips) || !regs_ok(regs)) return;
    int mask = bit_mask(chips);
    uint32_t r = regs.count, c = 0;
    // Counts chips from the mask and not from the list, so a chip typed twice is counted once,
    // just as it is requested once.
    for (int k = 0; k < 8; ++k) c += (mask >> k) & 1;
    // The request model holds 14 addresses; more would overrun it.
    if (2 * (r + 2 * r * c) > 116 || r > 14) {
        std::printf("Reading too many regs. DCA response would exceed 128 bytes\n");
        return;
    }
    last_read_chips = chips;
    last_read_regs = regs;
    JMessage m = {};
    m.comm_opcode = READ_SUP_REGS;
    m.u.rs.chips.ring_target = ring_target;
    m.u.rs.chips.chip_map = uint32_t(mask);
    m.u.rs.addr_count = r;
    for (uint32_t i = 0; i < r; ++i) m.u.rs.addr[i] = regs.v[i];
    // The result is kept as the number of answers still expected. print_read_info lowers it and
    // write_prompt holds the prompt back while it is above zero.
    pending_read_ctr = send_all_ACTIVE(&m, sizeof m);
    // Lets write_prompt skip 19 calls at most while answers are pending; the 20th prints the
    // prompt even if a board has not answered.
    prompt_delay_limit = 20;
}

// Builds one of two requests: WRITE_DISTINCT gives several chips their own value for one register,
// and WRITE_SUP_REGS writes the same register and value pairs to the chips in the map. The shape
// of the operands decides which one is used.
void cmd_write()
{
    if (ps.ncols < 3) {
        std::printf("\"write\" needs three operands: chip target(s), reg target(s) and new value(s).\n");
        return;
    }
    column& chips = ps.col[0];
    column& regs = ps.col[1];
    column& vals = ps.col[2];
    if (!chips_ok(chips) || !regs_ok(regs)) return;
    int mask = bit_mask(chips);
    int nchips = 0;
    for (int k = 0; k < 8; ++k) nchips += (mask >> k) & 1;
    last_write_chips = chips;
    JMessage m = {};
    // One register, several values and at least two different chips select distinct values. "write
    // (0 1) 10 (aa bb)" takes this path; with a single value, "write (0 1) 10 aa", both chips get
    // aa through the other request.
    if (regs.count == 1 && vals.count > 1 && nchips >= 2) {
        // Compared with the number of different chips, so "(1 1 2)" needs two values, not three.
        // The chip map carries no typing order; the values are sent in the order they were typed.
        if (vals.count != uint32_t(nchips)) {
            std::printf("The chip count and value count must match for writing distinct values.\n");
            return;
        }
        m.comm_opcode = WRITE_DISTINCT;
        m.u.wd.chips.ring_target = ring_target;
        m.u.wd.chips.chip_map = uint32_t(mask);
        m.u.wd.addr = regs.v[0];
        for (int i = 0; i < nchips; ++i) m.u.wd.new_value[i] = vals.v[i];
    } else {
        // Registers and values pair up by position: "write 0 (10 11) (1 2)" writes 1 to register
        // 0x10 and 2 to 0x11. With two or more registers a single value is not repeated, so the
        // counts must agree.
        if (regs.count >= 2 && vals.count != regs.count) {
            std::printf("The register count and value count must match for writing the same values.\n");
            return;
        }
        if (regs.count > 19) {
            std::printf("Writing too many regs. Doesn't fit in 128 byte DCA request\n");
            return;
        }
        m.comm_opcode = WRITE_SUP_REGS;
        m.u.ws.chips.ring_target = ring_target;
        m.u.ws.chips.chip_map = uint32_t(mask);
        m.u.ws.addr_count = regs.count;
        for (uint32_t i = 0; i < regs.count; ++i) {
            m.u.ws.regs[i].addr = regs.v[i];
            m.u.ws.regs[i].new_value = vals.v[i < vals.count ? i : 0];
        }
    }
    send_all_WRITER(&m, sizeof m);
}

// Sends a switch management request to the active sessions. Reset, IDs, interposers and the start
// of a scan differ only in the command code and target. The message starts zeroed, so fields not
// set here go out as zero.
void mgmt(uint32_t cmd, uint32_t target)
{
    JMessage m = {};
    m.comm_opcode = ZRK_SW_MGMT;
    m.u.sm.zrk_mgmt_cmd = cmd;
    m.u.sm.ring_target = target;
    send_all_ACTIVE(&m, sizeof m);
}

// Accepts exactly "on" or "off" in lower case. With anything else it returns before the send, so a
// typing error can't change the power state.
void cmd_power()
{
    JMessage m = {};
    m.comm_opcode = POWER_CONTROL;
    if (std::strcmp(ps.key_word, "on") == 0)
        m.u.pc.pwr_cmd = PWR_ON_REQUEST;
    else if (std::strcmp(ps.key_word, "off") == 0)
        m.u.pc.pwr_cmd = PWR_OFF_REQUEST;
    else {
        std::printf("Power what?  (Try \"help power\".)\n");
        return;
    }
    send_all_ACTIVE(&m, sizeof m);
}

void cmd_reset()
{
    if (ps.arg[0] == ABSENT) {
        std::printf("Invalid operand for reset.  (Try \"help\".)\n");
        return;
    }
    // The operand was scanned as signed and stored unsigned, so "reset -2" arrives as 4294967294
    // and is refused here too.
    if (ps.arg[0] > 16 && ps.arg[0] != 255) {
        std::printf("Reset operand out of range.  (Try \"help\".)\n");
        return;
    }
    mgmt(ZRKMC_RESET_COMP, ps.arg[0]);
}

// Without an operand it only reports. A new ring applies to later commands, and because nothing is
// sent the change holds even when no board is connected.
void cmd_ring()
{
    if (ps.arg[0] == ABSENT) {
        std::printf("Currently targeted JTAG ring is %d\n", int(ring_target));
        return;
    }
    if (ps.arg[0] > 16) {
        std::printf("Ring operand out of range.  (Try \"help\".)\n");
        return;
    }
    ring_target = ps.arg[0];
}

// Converts digit pairs to bytes, "0a1F" giving 0x0A and 0x1F. The send comes after the whole
// string has been checked, so a bad digit at the end leaves nothing half sent.
void cmd_hex2bpc()
{
    size_t n = std::strlen(ps.hex_string);
    if (n % 2) {
        std::printf("The hex2bpc (\"g\") command needs an EVEN number of hex digits.\n");
        return;
    }
    // 198 digits fill the 99 bytes of b exactly; a longer even string would write past it.
    if (n > 198) {
        std::printf("The hex2bpc (\"g\") command can only send 99 bytes.\n");
        return;
    }
    uint8_t b[99];
    for (size_t i = 0; i < n / 2; ++i) {
        // Both digits are tested before strtoul, which by itself would accept a sign or stop at a
        // bad character and return a partial value.
        if (!std::isxdigit(static_cast<unsigned char>(ps.hex_string[2 * i])) ||
            !std::isxdigit(static_cast<unsigned char>(ps.hex_string[2 * i + 1]))) {
            std::printf("The hex2bpc (\"g\") command only accepts HEX digits (0-9a-f).\n");
            return;
        }
        char pair[3] = {ps.hex_string[2 * i], ps.hex_string[2 * i + 1], 0};
        b[i] = uint8_t(std::strtoul(pair, nullptr, 16));
    }
    // An empty string passes the tests above with n = 0, and nothing is sent.
    if (n) send_all_bpc(b, n / 2, USER);
}

// Acknowledges the latest asynch held in last_asynch, one per active session that is waiting for
// it. The sequence number is copied out of that saved message, so keep_asynch must have stored it
// first.
void cmd_ack()
{
    int sent = 0;
    for (int i = 0; i < open_session_count; ++i) {
        session* s = open_session[i];
        if (!s || s->session_state != ACTIVE || s->ack_state == NO_ACK_REQUIRED) continue;
        if (s->ack_state == DCA_ACK_REQUIRED) {
            // A DCA sequence number is two bytes with the high byte first, echoed at the end of
            // the command: 0x01 and 0x2C are number 300. The cage goes both into the command and
            // into the header.
            uint8_t c[17] = {0x71, 0, uint8_t(s->cage), 0, 0, 2, 0x41, 0, 0, 1, 0, 0, 0, 0, 0, s->last_asynch[6],
                             s->last_asynch[7]};
            DLOG("Acking DCA asynch with sequence number = %d", (s->last_asynch[6] << 8) | s->last_asynch[7]);
            HsHeader h;
            h.cage_id = uint8_t(s->cage);
            send_bpc(s, &h, c, 17, USER);
        } else {
            // The BPA form has a one-byte sequence number, taken from offset 2 of the saved
            // message, and needs no cage in the header.
            uint8_t c[3] = {0x72, 0, s->last_asynch[2]};
            DLOG("Acking BPA asynch with sequence number = %d", s->last_asynch[2]);
            HsHeader h;
            send_bpc(s, &h, c, 3, USER);
        }
        // Cleared as soon as the acknowledgement is handed over, so a second "ack" does not repeat
        // it.
        s->ack_state = NO_ACK_REQUIRED;
        ++sent;
    }
    if (!sent)
        std::printf("No acknowledgements are pending\n");
    else
        DLOG("Sent %d acks", sent);
}

// Selects, deselects or creates a session. It tries a session number first, then an existing
// session with the same host, tty and cage, then a further cage on a known BPA connection, and
// opens a new socket last. Repeating the command for an existing session toggles it between ACTIVE
// and AVAILABLE.
void cmd_dest()
{
    if (!ps.host_name[0]) {
        std::printf("Need a name or IP address for a destination specification\n");
        return;
    }
    const char* h = ps.host_name;
    size_t digits = std::strspn(h, "0123456789");
    // Leading digits mean a session number unless a letter or a dot follows them, which marks a
    // host name or a numeric network address.
    if (digits && (h[digits] == 0 || !(std::isalpha(static_cast<unsigned char>(h[digits])) || h[digits] == '.'))) {
        int n = std::atoi(h);
        if (n >= 0 && n < open_session_count && open_session[n]) {
            session* s = open_session[n];
            if (s->session_state == ACTIVE) {
                s->session_state = AVAILABLE;
                DLOG("Setting ACTIVE session %d AVAILABLE", n);
                return;
            }
            if (s->session_state == AVAILABLE) {
                // Selecting a session also makes its cage the current one; deselecting it above
                // leaves current_cage unchanged.
                s->session_state = ACTIVE;
                current_cage = s->cage;
                return;
            }
            DLOG("Selected session %d is neither ACTIVE nor AVAILABLE", n);
        }
    }
    // Defaults for omitted parts are tty 1 and cage 7. "board" becomes "board:1" with cage 7,
    // "board:2:3" becomes "board:2" with cage 3, and "board::3" keeps tty 1. Longer host and tty
    // texts are cut so that the terminating zero still fits.
    char host[257] = {}, tty[7] = "1";
    int cage = 7;
    const char* c1 = std::strchr(h, ':');
    size_t hl = c1 ? size_t(c1 - h) : std::strlen(h);
    if (hl > 256) hl = 256;
    std::memcpy(host, h, hl);
    if (c1) {
        const char* c2 = std::strchr(c1 + 1, ':');
        size_t tl = c2 ? size_t(c2 - c1 - 1) : std::strlen(c1 + 1);
        if (tl > 6) tl = 6;
        if (tl) {
            std::memcpy(tty, c1 + 1, tl);
            tty[tl] = 0;
        }
        if (c2 && c2[1]) cage = std::atoi(c2 + 1);
    }
    // Tested before current_cage is changed, so a refused cage leaves the previous one in effect.
    if (cage >= 20 || cage < 0) {
        std::printf("Unexpected cage requested: %d\n", cage);
        return;
    }
    current_cage = unsigned(cage);
    char name[300];
    std::snprintf(name, sizeof name, "%s:%s", host, tty);
    // Host, tty and cage must all agree. A match ends the command whatever its state, so the same
    // destination is not defined twice.
    for (int i = 0; i < open_session_count; ++i) {
        session* s = open_session[i];
        if (!s || s->session_type != NO_SELECT || s->cage != unsigned(cage) || std::strcmp(s->host_and_port, name)) continue;
        if (s->session_state == ACTIVE) {
            s->session_state = AVAILABLE;
            DLOG("Setting ACTIVE session %d AVAILABLE", i);
        } else if (s->session_state == AVAILABLE) {
            s->session_state = ACTIVE;
            DLOG("Setting AVAILABLE session %d ACTIVE", i);
        } else {
            std::printf("Duplicate definition for %s:%d ignored\n", name, cage);
        }
        return;
    }
    // A BPA session is recognised by cage 0 and by pointing to itself in bpa_ssnp. The new cage
    // session reuses its descriptor, vport and socket session, so no second connection to the same
    // host and tty is opened.
    for (int i = 0; i < open_session_count; ++i) {
        session* b = open_session[i];
        if (!b || b->session_type != NO_SELECT || b->cage != 0 || b->bpa_ssnp != b || std::strcmp(b->host_and_port, name))
            continue;
        DLOG("A BPA session for %s was found.  Adding a DCA session for for cage %d", name, cage);
        session* s = add_session(b->f_desc);
        hs_session(s, name, unsigned(cage));
        s->session_state = DEFINED;
        s->vport = b->vport;
        s->bpa_ssnp = b;
        s->socket_ssnp = b->socket_ssnp;
        return;
    }
    // No session knows this host and tty yet, so a connection is opened and registered. If
    // open_socket returns null there is nothing to register.
    session* s = open_socket(name, unsigned(cage));
    if (s) send_registration(s, 1);
}

// Accepts a command's name or abbreviation. An unknown word is answered with "What?" and then the
// full list, the same list that "help" without an operand gives.
void print_help()
{
    if (ps.key_word[0]) {
        int c = lookup(ps.key_word);
        if (c != BAD_CMD) {
            std::printf("\n%s  %s\n\n", ps.key_word, ct[c].Description);
            std::printf("%s\n", ct[c].Help);
            return;
        }
        std::printf("\n     What?\n");
    }
    std::printf("Switch JTAG Utility - Compiled: %s %s\n", __DATE__, __TIME__);
    for (const auto& row : ct) {
        if (std::strcmp(row.Abbrev, " ") == 0)
            std::printf("%10s  %s  - %s \n", row.Command, row.Abbrev, row.Description);
        else
            std::printf("%10s (%s) - %s \n", row.Command, row.Abbrev, row.Description);
    }
}

// Writes to the screen and, when logit is set, to the log as well. The asynch and mtms queries
// pass false.
void query_line(const char* text, bool logit)
{
    std::printf("%s\n", text);
    if (logit) DLOG("%s", text);
}

void cmd_query()
{
    int q = Q_STATUS;
    if (!ps.key_word[0]) {
        DLOG("No query operand supplied - defaulting to \"status\".");
    } else {
        // A word that matches no row leaves q at Q_STATUS, so a mistyped query still shows the
        // status report.
        int found = Q_BAD;
        for (int i = 0; i < 7; ++i)
            if (std::strcmp(ps.key_word, qt[i].Type) == 0 || std::strcmp(ps.key_word, qt[i].Abbrev) == 0) found = i;
        if (found == Q_BAD)
            DLOG("No query operand supplied - defaulting to \"status\".");
        else
            q = found;
    }
    if (!open_session_count) {
        std::printf("No connections are active.  (Use \"dest\".)\n");
        return;
    }
    char line[600];
    for (int i = 0; i < open_session_count; ++i) {
        session* s = open_session[i];
        if (!s) continue;
        switch (q) {
        case Q_ASYNCH: {
            // Sessions that have not received an asynch are left out of the list.
            if (!s->last_asynch_len) break;
            int n;
            // A first byte of 0x7A marks a DCA message with its two-byte sequence number at
            // offsets 6 and 7; otherwise the single byte at offset 2 is shown. n is the length of
            // this heading, and the hex text is appended from there.
            if (s->last_asynch[0] == 0x7A)
                n = std::snprintf(line, sizeof line, "%3d: DCA Seq = %d: ", i, (s->last_asynch[6] << 8) | s->last_asynch[7]);
            else
                n = std::snprintf(line, sizeof line, "%3d: BPA Seq = %d: ", i, s->last_asynch[2]);
            hex_text(line + n, sizeof line - size_t(n), s->last_asynch, s->last_asynch_len, ASYNCH_KEEP, "");
            query_line(line, false);
            break;
        }
        case Q_COUNTS:
            std::snprintf(line, sizeof line, "%3d: %.8s ...:%d Msgs in: %d out: %d  Bytes in: %d out: %d", i,
                          s->host_and_port, int(s->cage), int(s->perf.msgs_received), int(s->perf.msgs_sent),
                          int(s->perf.bytes_received), int(s->perf.bytes_sent));
            query_line(line, true);
            break;
        case Q_DEST:
        case Q_DEST_ALL:
            // "dest" hides sessions that are neither BPA nor DCA, and the socket sessions
            // themselves. "Dest_all" skips both tests.
            if (q == Q_DEST && s->dest_type != DEST_BPA && s->dest_type != DEST_DCA) break;
            if (q == Q_DEST && s->session_type == SWITCH_SOCKET) break;
            std::snprintf(line, sizeof line, "%3d: %s:%d (%08x) %s %s", i, s->host_and_port, int(s->cage), s->vport,
                          session_state_name(s->session_state), dest_type_name(s->dest_type));
            query_line(line, true);
            break;
        case Q_MTMS: {
            int n = std::snprintf(line, sizeof line, "%3d: %s:%d  %s ", i, s->host_and_port, int(s->cage),
                                  session_state_name(s->session_state));
            // Printable bytes are shown as characters and others as hex, so a zero byte appears as
            // " 0x00". The worst case is 15 times 5 characters, which leaves the end of line far
            // away, and the terminating zero is added by hand.
            for (int k = 0; k < 15; ++k) {
                uint8_t ch = s->mtms[k];
                if (ch >= 0x20 && ch < 0x7F)
                    line[n++] = char(ch);
                else
                    n += std::snprintf(line + n, sizeof line - size_t(n), " 0x%02x", ch);
            }
            line[n] = 0;
            query_line(line, false);
            break;
        }
        case Q_STATUS:
            std::snprintf(line, sizeof line, "%3d: %.8s ...:%d %s, %s", i, s->host_and_port, int(s->cage),
                          session_state_name(s->session_state), response_state_name(s->response_state));
            query_line(line, true);
            break;
        case Q_TIMES: {
            // response_ct counts beyond the 16 stamps that are used, so it is limited here: after
            // 40 responses the figures cover 16 round trips.
            unsigned k = s->perf.response_ct < 16 ? s->perf.response_ct : 16;
            if (!k) {
                std::snprintf(line, sizeof line, "%3d: %.8s ...:%d %s", i, s->host_and_port, int(s->cage),
                              "No responses received from this destination");
            } else {
                double mn = 1e9, mx = 0, sum = 0;
                for (unsigned j = 0; j < k; ++j) {
                    // Seconds and microseconds are subtracted separately, and the second part may
                    // be negative. Sent at 10.9 s and received at 12.1 s gives 2 - 0.8 = 1.2 s.
                    double t = double(s->perf.recv_stamp[j].tv_sec - s->perf.send_stamp[j].tv_sec) +
                               double(s->perf.recv_stamp[j].tv_usec - s->perf.send_stamp[j].tv_usec) / 1e6;
                    mn = t < mn ? t : mn;
                    mx = t > mx ? t : mx;
                    sum += t;
                }
                char st[200];
                std::snprintf(st, sizeof st, "Min/avg/max last %d msgs: %12.8f/%12.8f/%12.8f", int(k), mn, sum / k, mx);
                std::snprintf(line, sizeof line, "%3d: %.8s ...:%d %s", i, s->host_and_port, int(s->cage), st);
            }
            query_line(line, true);
            break;
        }
        }
    }
}

void cmd_echo()
{
    // Defaults to one echo of 16 bytes. The limits are checked before any session is looked at, so
    // a refused request sends nothing.
    int count = ps.arg[0] == ABSENT ? 1 : int(ps.arg[0]);
    int length = ps.arg[1] == ABSENT ? 16 : int(ps.arg[1]);
    if (count > 100) {
        std::printf("Can't echo more than 100 times.\n");
        return;
    }
    if (length > 1040) {
        std::printf("Can't echo more than %d bytes.\n", 1040);
        return;
    }
    if (length < 16) {
        std::printf("Can't echo fewer than %d bytes.\n", 16);
        return;
    }
    if (!open_session_count) {
        std::printf("No destinations defined.  Use \"dest\".\n");
        return;
    }
    // Goes through the chain of sessions instead of the numbered table and picks active socket
    // sessions, because an echo exercises the connection and not a particular cage.
    for (session* s = session_chain; s; s = s->chain)
        if (s->session_type == SWITCH_SOCKET && s->session_state == ACTIVE) send_echo(count, length, s);
}

void cmd_dump()
{
    if (!ps.file_name[0]) {
        std::printf("Dump function requires a filename - enter \"help\" for info\n");
        return;
    }
    if (ps.arg[0] == ABSENT) {
        std::printf("Dump function requires a target address - enter \"help\" for info\n");
        return;
    }
    if (ps.arg[1] == ABSENT) {
        std::printf("Dump function requires a byte count - enter \"help\" for info\n");
        return;
    }
    FILE* f = std::fopen(ps.file_name, "w");
    if (!f) {
        std::printf("Can't open \" %s \" \n", ps.file_name);
        return;
    }
    std::printf("Dumping %d bytes to %s\n", 0, ps.file_name);
    std::fclose(f);
}

// The shell escape runs with the invoking user's own rights, never with
// the rights a set-id binary was given.
void cmd_shell()
{
    const char* cmd = ps.file_name;
    while (*cmd == ' ') ++cmd;
    // The line still ends with its newline when it comes from parse_cmd. It is removed here so
    // that "shell" alone counts as empty and starts $SHELL, or /bin/sh if that is not set.
    std::string c(cmd);
    while (!c.empty() && (c.back() == '\n' || c.back() == '\r')) c.pop_back();
    if (c.empty()) {
        const char* sh = std::getenv("SHELL");
        c = sh ? sh : "/bin/sh";
    }
    // Puts text already printed on the screen ahead of the command's own output.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
        // The group is changed first, because a process that has given up its user rights may no
        // longer be allowed to change its group. If either call fails the child ends with 127 and
        // the command is not run.
        if (setgid(getgid()) != 0 || setuid(getuid()) != 0) _exit(127);
        execl("/bin/sh", "sh", "-c", c.c_str(), static_cast<char*>(nullptr));
        // Reached if execl fails. _exit avoids running the parent's exit handlers and flushing its
        // copied stdio buffers in the child.
        _exit(127);
    }
    int st;
    // A signal can interrupt the wait. Repeating it makes sure the child is collected and the
    // terminal is not shared with a command still running.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
}

void cmd_regs()
{
    std::printf("JTAG register summary\n");
    std::printf("  Addr   Name\n");
    std::printf("  (addresses are hexadecimal; values are 32-bit words)\n");
}

// --- scan -------------------------------------------------------------------

void scan_end(session* s)
{
    s->scan_callback = nullptr;
    s->scan.state = SCAN_IDLE;
    delete[] s->scan.buffer;
    s->scan.buffer = nullptr;
    if (s->f_stream) {
        std::fclose(s->f_stream);
        s->f_stream = nullptr;
    }
}

// Builds the 0x70 command used for the scan steps. The shift length is given as 16-bit words plus
// remaining bits. len is the number of bytes sent, which may be less than the zeroed buffer; dlen
// must fit behind C70_DATA_OFF.
void send_c70(session* s, uint8_t minor, uint8_t words, uint8_t bit_count, const uint8_t* data, size_t dlen, size_t len)
{
    uint8_t c[C70_CMD_SIZE] = {};
    c[0] = 0x70;
    c[2] = uint8_t(s->cage);
    c[3] = 0x6A;
    c[4] = 0x74;
    c[5] = 1;
    c[6] = minor;
    c[7] = 0;
    c[9] = words;
    c[10] = bit_count;
    if (data) std::memcpy(c + C70_DATA_OFF, data, dlen);
    send_DCA(s, c, len);
}

void scan_shift(session* s, unsigned bits)
{
    // Code 0x07 goes with the last piece and 0x06 with those before it. The caller must therefore
    // subtract the piece from bits_left before calling.
    uint8_t minor = s->scan.bits_left == 0 ? 0x07 : 0x06;
    // 960 bits are sent as 60 words and 0 bits, 239 bits as 14 words and 15 bits.
    send_c70(s, minor, uint8_t(bits / 16), uint8_t(bits % 16), nullptr, 0, C70_CMD_SIZE);
}

// Advances a scan by one step for each answer: read the JTAG ID, load the instruction registers,
// skip bypass bits, then shift the ring out in pieces. A step sends the next request and sets the
// state in which its answer is handled. A timeout or a nonzero first byte ends the scan.
void scan_callback(session* s, const uint8_t* r, size_t len, int timed_out)
{
    if (timed_out) {
        std::printf("Scan operation for %s:%d chip %d timed out with %d bits remaining to be read\n", s->host_and_port,
                    int(s->cage), int(s->scan.chip), int(s->scan.bits_left));
        scan_end(s);
        return;
    }
    if (len < 1 || r[0] != 0) {
        std::printf("Scan operation for %s:%d chip %d failed with %d bits remaining to be read. Bad BPA Return Code\n",
                    s->host_and_port, int(s->cage), int(s->scan.chip), int(s->scan.bits_left));
        scan_end(s);
        return;
    }
    switch (s->scan.state) {
    case GET_JTAG_ID: {
        // The ID occupies bytes 14 to 17. A shorter answer is ignored and the scan keeps waiting
        // in the same state.
        if (len < 18) return;
        uint32_t id = wire::get32be(r + 14);
        unsigned bits = 0;
        for (const auto& e : scan_len_table)
            if (e.JTAG_id == id) bits = e.bit_length;
        if (!bits) {
            std::printf("Scan failed - JTAG ID %08x not found in the scan length table\n", id);
            scan_end(s);
            return;
        }
        // Whole bytes plus 100 spare: 150823 bits give 18852 + 100 = 18952 bytes. The spare room
        // covers the bits lost in the division and pieces that are rounded up to full bytes.
        s->scan.buffer_len = bits / 8 + 100;
        s->scan.buffer = new (std::nothrow) uint8_t[s->scan.buffer_len];
        if (!s->scan.buffer) {
            std::printf("Scan failed - malloc( %d )\n", int(s->scan.buffer_len));
            scan_end(s);
            return;
        }
        s->scan.buffer_used = 0;
        s->scan.bits_total = s->scan.bits_left = bits;
        DLOG("JTAG ID %08x found during scan. Will scan %d bits.", id, int(bits));
        int pos = ring_location[s->scan.chip];
        send_c70(s, 0x0A, 3, 8, IR_allscan[pos - 1], 5, 16);
        s->scan.state = UPDATE_IR;
        break;
    }
    case UPDATE_IR: {
        int pos = ring_location[s->scan.chip];
        // A chip in bypass adds one bit to the ring, so the chip at position 4 has three bits to
        // skip. Chip 4 is at position 1, has none, and falls through to the first shift at once.
        if (pos > 1) {
            DLOG("Skipping over %d bypass bits before starting scan", pos - 1);
            send_c70(s, 0x06, 0, uint8_t(pos - 1), nullptr, 0, 12);
            s->scan.state = DR_SHIFT_BYPASS_BITS;
            break;
        }
        DLOG("No bypass bits to skip for chip %d", int(s->scan.chip));
    }
        // fall through
    case DR_SHIFT_BYPASS_BITS: {
        // Sizes the first piece. 120000 bits give a remainder of 0 and so a full 960. For 150823
        // the remainder is 103 and the first piece 824 bits; 156 pieces of 960 and a last one of
        // 239 follow.
        unsigned first = 8 * (s->scan.bits_left % 120);
        if (first == 0) first = 960;
        if (first > s->scan.bits_left) first = s->scan.bits_left;
        s->scan.bits_left -= first;
        s->scan.state = DR_GET_FIRST;
        scan_shift(s, first);
        break;
    }
    case DR_GET_FIRST:
    case DR_GET_NEXT: {
        // The shifted data: bytes from offset 10 of the answer, as many as
        // the word and bit counts say and as arrived.
        size_t n = len > C70_RESP_DATA ? len - C70_RESP_DATA : 0;
        // 60 words and 0 bits stand for 120 bytes, and a partial byte counts as a full one. The
        // counts at offsets 8 and 9 are read only if the answer is long enough to contain them.
        size_t want = len > 9 ? size_t(r[8]) * 2 + (r[9] + 7) / 8 : 0;
        if (n > want) n = want;
        // The last limit is the room left in the buffer, so answers larger than requested can't
        // write past its end.
        if (s->scan.buffer_used + n > s->scan.buffer_len) n = s->scan.buffer_len - s->scan.buffer_used;
        std::memcpy(s->scan.buffer + s->scan.buffer_used, r + C70_RESP_DATA, n);
        s->scan.buffer_used += n;
        // bits_left was lowered when the request was sent, so zero here means this answer was the
        // last piece. The file is then written with 32 bytes to a line.
        if (s->scan.bits_left == 0) {
            if (s->f_stream) {
                for (size_t i = 0; i < s->scan.buffer_used; ++i)
                    std::fprintf(s->f_stream, "%02x%s", s->scan.buffer[i], i % 32 == 31 ? "\n" : "");
                std::fprintf(s->f_stream, "\n");
            }
            std::printf("Scan of %s:%d chip %d complete: %d bits.\n", s->host_and_port, int(s->cage), int(s->scan.chip),
                        int(s->scan.bits_total));
            scan_end(s);
            return;
        }
        // Later pieces are 960 bits, or whatever remains. As before the first shift, bits_left is
        // lowered before scan_shift looks at it.
        unsigned next = s->scan.bits_left > 960 ? 960 : s->scan.bits_left;
        s->scan.bits_left -= next;
        s->scan.state = DR_GET_NEXT;
        scan_shift(s, next);
        break;
    }
    default: break;
    }
}

// Prepares the active DCA sessions and then sends one request for the JTAG IDs. The rest of the
// scan happens in scan_callback as the answers arrive, so the command returns long before the
// files are complete.
void cmd_scan()
{
    if (ps.arg[0] == ABSENT || ps.arg[0] > 7) {
        std::printf("Scan target must be a chip number between 0 and 7.  (Use \"help scan\")\n");
        return;
    }
    int started = 0;
    for (int j = 0; j < open_session_count; ++j) {
        session* s = open_session[j];
        if (!s || s->session_state != ACTIVE || s->dest_type != DEST_DCA) continue;
        char fn[64];
        // Chip and session number are part of the name, such as scan_out.chip3.0, so boards
        // scanned together write to separate files. A repeated scan overwrites its earlier file.
        std::snprintf(fn, sizeof fn, "scan_out.chip%d.%d", int(ps.arg[0]), j);
        FILE* f = std::fopen(fn, "w");
        if (!f) {
            std::printf("Can't open \"%s\" for write. errno=%d \n", fn, errno);
            return;
        }
        if (s->f_stream) std::fclose(s->f_stream);
        s->f_stream = f;
        DLOG("Starting scan on DCA: %s:%d", s->host_and_port, int(s->cage));
        s->scan.chip = ps.arg[0];
        // State and callback are set before the request goes out, so that the first answer already
        // finds them.
        s->scan.state = GET_JTAG_ID;
        s->scan_callback = scan_callback;
        ++started;
    }
    if (!started) {
        std::printf("No scans started.  No DCA sessions are \"ACTIVE\".\n");
        return;
    }
    std::printf("%d scan operation(s) started.  This will take about a minute.\n", started);
    // The scan concerns the switch chips on ring 0. The operator's ring is restored straight after
    // the send, so later reads and writes are unaffected.
    uint32_t saved = ring_target;
    ring_target = 0;
    mgmt(ZRKMC_GET_JTAG_ID, 0);
    ring_target = saved;
}

// --- reading commands --------------------------------------------------------

int read_command(session* s);

// Runs a command file to its end inside the current command. Nesting works by recursion, since
// read_command may meet another "file" line. It returns 0 even when the file can't be opened, so
// the input that named it goes on.
int run_file()
{
    FILE* f = std::fopen(ps.file_name, "r");
    // Built before any line is read, because reading one overwrites ps.file_name.
    std::string alt = std::string(ps.file_name) + ".scanbench";
    if (!f) f = std::fopen(alt.c_str(), "r");
    if (!f) {
        std::printf("Can't open \"%s\" or \"%s\" for read. errno=%d \n", ps.file_name, alt.c_str(), errno);
        return 0;
    }
    session* cmd = nullptr;
    for (session* s = session_chain; s; s = s->chain)
        if (s->session_type == FILE_READ) cmd = s;
    if (!cmd) {
        std::fclose(f);
        return 0;
    }
    // The command session is borrowed: its stream is swapped for the file and put back afterwards.
    // With nested files each level restores the stream of the level above.
    FILE* saved = cmd->f_stream;
    cmd->f_stream = f;
    ++file_depth;
    // Ends on the -1 that read_command returns for end of file or "exit". file_depth must already
    // be raised, or the end of this file would be taken for the end of the operator's input.
    while (read_command(cmd) == 0) {
    }
    --file_depth;
    std::fclose(f);
    cmd->f_stream = saved;
    return 0;
}

// Returns -1 for "exit" and 0 otherwise. A command that fails prints its own message and still
// returns 0, so an error does not stop a command file.
int run_command(int cmd)
{
    switch (cmd) {
    case COMMENT: return 0;
    case BAD_CMD: std::printf("Unrecognized scanbench request.  Enter \"help\" for info.\n"); return 0;
    case ACK: cmd_ack(); break;
    case DEST: cmd_dest(); break;
    case DUMP: cmd_dump(); break;
    case ECHO: cmd_echo(); break;
    case EXIT: return -1;
    case FILE_CMD: return run_file();
    case HELP: print_help(); break;
    case HEX2BPC: cmd_hex2bpc(); break;
    case IDS: mgmt(ZRKMC_GET_JTAG_ID, ring_target); break;
    case INTERPOSERS: mgmt(ZRKMC_GET_RISER_IDS, 0); break;
    case LOAD: std::printf("Add more code here\n"); break;
    case MASTER: master = 1; break;
    case QUERY: cmd_query(); break;
    case POWER: cmd_power(); break;
    case READ: cmd_read(); break;
    case REGS: cmd_regs(); break;
    case RESET: cmd_reset(); break;
    case RING: cmd_ring(); break;
    case SCAN: cmd_scan(); break;
    case SHELL: cmd_shell(); break;
    case TEST:
        if (ps.arg[0] == 0 || ps.arg[0] == 2 || ps.arg[0] == 137)
            std::printf("Test successful\n");
        else
            std::printf("Unrecognized test number - check help\n");
        break;
    case WRITE: cmd_write(); break;
    case WRITE_OK:
        // Besides setting the flag it removes the prompt callback from the command session, so a
        // program driving the tool does not have to filter prompts out of the output.
        write_ok = 1;
        for (session* s = session_chain; s; s = s->chain)
            if (s->session_type == FILE_READ) s->prompt_callback = nullptr;
        break;
    // Commands without a case above, such as bias, bist, status and those from readMem on, are
    // handled by run_engineering with the operands left in ps.
    default: run_engineering(cmd); break;
    }
    return 0;
}

namespace {

// The end of the operator's input: every idle connection closes now, the
// others with their last answer, and the loop then ends with exit code 0.
int end_of_input(session* s)
{
    s->session_state = INACTIVE;
    close_quiet_sockets();
    close_on_last_response = 1;
    return 0;
}

}  // namespace

// Reads, parses and runs one line. It serves both as the session's read callback and as the loop
// body of run_file. -1 tells run_file to stop; at the outermost level the end of input goes
// through end_of_input instead.
int read_command(session* s)
{
    if (s->session_state == SUSPENDED) session_select(true);
    char line[202];
    if (!s->f_stream || !std::fgets(line, sizeof line, s->f_stream)) {
        if (file_depth > 0) return -1;
        return end_of_input(s);
    }
    // A longer line is cut at 200 characters; its rest is dropped.
    if (!std::strchr(line, '\n')) {
        int ch;
        // A last line without a newline also comes here, and the loop then ends at once on EOF.
        while ((ch = std::fgetc(s->f_stream)) != EOF && ch != '\n') {
        }
    }
    int cmd = parse_cmd(line);
    int rc = run_command(cmd);
    std::fflush(stdout);
    if (cmd != COMMENT) prompt_delay_needed = 1;
    // "exit" at the outermost level is the operator's own end: a success,
    // not the loop's failure.
    if (cmd == EXIT && file_depth == 0) return end_of_input(s);
    return rc;
}

void write_prompt(session*)
{
    // Holds the prompt back while read answers are outstanding, so that it appears below the
    // register values. The limit drops by one per call, and at zero the prompt is printed
    // regardless of what is pending.
    if (pending_read_ctr > 0 && prompt_delay_limit > 0) {
        --prompt_delay_limit;
        if (prompt_delay_limit > 0) return;
    }
    std::printf("> ");
    std::fflush(stdout);
    prompt_delay_needed = 0;
}

// --- host callbacks -------------------------------------------------------------

void keep_asynch(session* s, const uint8_t* p, size_t len, const char* dump)
{
    if (len == 0) {
        std::printf("Received a zero length asynch message\n");
        return;
    }
    if (len > ASYNCH_KEEP) {
        DLOG("Received an unexpectedly large asynch message: %d bytes", int(len));
        len = ASYNCH_KEEP;
    }
    // A repeat of the saved message is not logged again. The first two bytes are left out of the
    // comparison, so messages that differ only there count as the same.
    if (len == s->last_asynch_len && len > 2 && std::memcmp(p + 2, s->last_asynch + 2, len - 2) == 0) return;
    std::memcpy(s->last_asynch, p, len);
    s->last_asynch_len = uint16_t(len);
    DLOG("Asynch: %s", dump);
}

// Answers to requests that are not our own are not shown. The generic print is the fallback for
// answers that print_bpc_response does not handle.
void process_bpc_response(session* s, const uint8_t* r, size_t len, bool own)
{
    if (!own) return;
    if (!print_bpc_response(s, r, len)) print_generic(s, r, len);
}

void print_IDs(session* s, const JMessage* m)
{
    std::printf("%3d -", int(s->session_number));
    const auto& id = m->u.sm_resp.ID_info;
    // Ring 0 answers with the IDs of eight switch chips. For a riser, word 0 describes the
    // interposer and its chip IDs follow from word 1.
    if (id.ring_target == 0) {
        std::printf("\n");
        for (int k = 0; k < 8; ++k) std::printf("      %2d %08X\n", k, id.jtag_id[k]);
        return;
    }
    // Bit 0x80 says an interposer is present and the low two bits select its name, so 0x82 prints
    // InterposerName[2].
    if (id.jtag_id[0] & 0x80) {
        std::printf(" %s %08X", InterposerName[id.jtag_id[0] & 3], id.jtag_id[1]);
        if (id.ring_target == 0x81) std::printf(" %08X ", id.jtag_id[2]);
        std::printf("\n");
    } else {
        std::printf(" No interposer installed on ring %d\n", int(id.ring_target));
    }
}

void print_interposers(session* s, const JMessage* m)
{
    std::printf("%3d -", int(s->session_number));
    for (int slot = 1; slot <= 16; ++slot) {
        // Prints the slot number before slots 1, 5, 9 and 13, so the sixteen entries on the one
        // line can be counted in groups of four.
        if ((slot - 1) % 4 == 0) std::printf(" %2d: ", slot);
        uint32_t b = m->u.sm_resp.interposer_ids[slot - 1];
        if (b & 0x80)
            std::printf("%s ", InterposerName[b & 3]);
        else
            std::printf("--- ");
    }
    std::printf("\n");
}

void print_read_info(session* s, const JMessage* m)
{
    uint32_t n = m->u.rs_resp.addr_count;
    bool firstLine = true;
    int k = 0;
    for (int chip = 0; chip < 8; ++chip) {
        if (!(m->u.rs_resp.chips.chip_map & (1u << chip))) continue;
        if (firstLine)
            std::printf("%3d", int(s->session_number));
        else
            std::printf("   ");
        firstLine = false;
        std::printf(" %2d - ", chip);
        for (uint32_t r = 0; r < n; ++r) {
            // The first n words are skipped, then come n values per chip present in the map. With
            // two registers and chips 0 and 3, chip 0 uses words 2 and 3, and chip 3 uses words 4
            // and 5. k therefore counts chips found, not chip numbers.
            size_t idx = n + size_t(k) * n + r;
            std::printf("%08x ", idx < 29 ? m->u.rs_resp.value[idx] : 0);
        }
        std::printf("\n");
        ++k;
    }
    // One answer has arrived. The test keeps the count from falling below zero when an answer
    // comes that no read of ours is waiting for.
    if (pending_read_ctr > 0) --pending_read_ctr;
}

}  // namespace

// Makes the parser callable from outside this unit. The return value is the command code, and the
// operands are found in ps until the next call.
int scanbench_parse(const char* line) { return parse_cmd(line); }

int scanbench_main(int argc, char** argv)
{
    // Opened before the first DLOG, so that the start messages are recorded.
    debug_open("scanbench.log", "scanbench.old");
    start_time = long(time(nullptr));
    DLOG(" - JTAG Utility - Compiled: %s %s", __DATE__, __TIME__);
    const char* h = our_host();
    DLOG("Started on host: %s - %08x", h, our_ip_addr);
    timeval now;
    gettimeofday(&now, nullptr);
    // Each run registers under an identity of its own.
    our_ip_addr = uint32_t(now.tv_sec + now.tv_usec);
    // The callbacks are installed before session_select runs, so they are in place when the first
    // message comes in. BPA and DCA asynchs share one handler.
    host.handle_bpc_asynch = keep_asynch;
    host.handle_dca_asynch = keep_asynch;
    host.process_bpc_response = process_bpc_response;
    host.print_IDs = print_IDs;
    host.print_interposers = print_interposers;
    host.print_read_info = print_read_info;
    // Line buffering even when output goes to a pipe or file, so a reader at the other end gets
    // each line when it is complete.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    session* cmd;
    if (argc <= 1) {
        // Descriptor 0 is standard input. This branch installs the prompt callback; commands given
        // as arguments run without prompts.
        cmd = add_session(0);
        cmd->f_stream = stdin;
        // Unbuffered: select sees every line that has not been read yet.
        setvbuf(stdin, nullptr, _IONBF, 0);
        cmd->prompt_callback = write_prompt;
        std::printf("> ");
    } else {
        FILE* f = std::fopen(args_file.c_str(), "w");
        if (!f) {
            std::printf("Can't open \" %s \" for write \n", args_file.c_str());
            return 0;
        }
        for (int i = 1; i < argc; ++i) {
            // Arguments become a command file in which a leading dash starts a new line. "-dest
            // board -read 0 10" is written as the lines "dest board" and "read 0 10". If the first
            // argument has no dash, its line starts with a blank, which parse_cmd skips.
            if (argv[i][0] == '-') {
                if (i > 1) std::fputc('\n', f);
                std::fputs(argv[i] + 1, f);
            } else {
                std::fprintf(f, " %s", argv[i]);
            }
        }
        std::fputc('\n', f);
        std::fclose(f);
        // Opened again for reading, so the commands come through the same path as typed ones. The
        // end of this file is the end of the operator's input.
        f = std::fopen(args_file.c_str(), "r");
        if (!f) return 0;
        cmd = add_session(fileno(f));
        cmd->f_stream = f;
    }
    // run_file and write_ok find the command session by this type, so it must be set before the
    // loop starts reading lines.
    cmd->session_type = FILE_READ;
    cmd->session_state = ACTIVE;
    cmd->read_callback = read_command;
    session_select(false);
    return 0;
}
