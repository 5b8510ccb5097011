// scanbench's engineering commands: raw BPC commands (0x70 and 0x71 with
// DCA commands, 0x78 DCA memory, fans, bias, frame number, VPD) built from
// the operator's tokens.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "scanbench_int.h"

namespace {

// Carries out the operator's engineering commands by building byte commands for the BPC and
// sending them. run_engineering picks the action from the command number; the handlers read their
// operands from ps.tok and check them with dec, hexn, hexbytes or ascii before using them. x70,
// x71, x78 and bpc lay out the bytes, and everything leaves through send2bpc, which can also trace
// it. Sequence numbers and the JTAG debug state last from one command to the next, so the order of
// jtagdebug calls matters.
const uint8_t cage_port[37] = {0x00, 0x11, 0x13, 0x15, 0x27, 0x2B, 0x2E, 0x31, 0x33, 0x1A, 0x19, 0x18, 0x17,
                               0x16, 0x15, 0x14, 0x13, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29,
                               0x2A, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A};
// The two command forms count separately. Each counter is one byte and goes from 255 back to 0.
uint8_t x70_seq = 0, x71_seq = 0;
bool jdb_mode = false;
// The last value that START, END or jdb_select wrote with minor 0x44. jtagdebug changes single
// bits of it, and jdb_select compares against it to skip a repeated write.
uint8_t jdb_sr = 0;

// Number helpers; false on an error (their own message printed where one
// is defined).
bool dec(const std::string& t, int maxd, long& out)
{
    if (t.empty()) {
        std::printf("Null String where Decimal Number expected\n");
        return false;
    }
    if (int(t.size()) > maxd) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    out = std::strtol(t.c_str(), nullptr, 10);
    return true;
}

// A leading 0x is dropped before the digits are counted, so "0x1234" passes a limit of 4. At most
// 8 digits are accepted, which keeps the value within 32 bits. "0x" alone is not stripped and
// fails on the x.
bool hexn(const std::string& t0, int maxd, unsigned long& out)
{
    std::string t = t0;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
    if (t.empty()) {
        std::printf("Null String where Hex Number expected\n");
        return false;
    }
    if (maxd > 8) maxd = 8;
    if (int(t.size()) > maxd) {
        std::printf("String longer than max_digits: %d\n", maxd);
        return false;
    }
    for (char c : t)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    out = std::strtoul(t.c_str(), nullptr, 16);
    return true;
}

// maxd counts hex digits, not bytes: a limit of 256 allows 128 bytes. "0x0A1F" gives the two bytes
// 0A 1F. An empty token succeeds with no bytes, so callers that need a fixed amount check the size
// themselves. After a failure out may hold part of the data.
bool hexbytes(const std::string& t0, int maxd, std::string& out)
{
    std::string t = t0;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
    if (t.size() % 2) {
        std::printf("Error: Hex string must have an even number of characters\n");
        return false;
    }
    if (int(t.size()) > maxd) {
        std::printf("Error: Hex string too long. Max digits = %d\n", maxd);
        return false;
    }
    out.clear();
    for (size_t i = 0; i < t.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(t[i])) || !std::isxdigit(static_cast<unsigned char>(t[i + 1])))
            return false;
        out += char(std::strtoul(t.substr(i, 2).c_str(), nullptr, 16));
    }
    return true;
}

// The closing quote is optional, and the quotes do not count towards maxc. out is set only on
// success.
bool ascii(const std::string& t, int maxc, std::string& out)
{
    if (t.empty() || t[0] != '"') {
        std::printf("Error: Ascii string must begin with a double-quote character\n");
        return false;
    }
    std::string s = t.substr(1);
    if (!s.empty() && s.back() == '"') s.pop_back();
    if (int(s.size()) > maxc) {
        std::printf("Error: Ascii string too long. Max characters = %d\n", maxc);
        return false;
    }
    out = s;
    return true;
}

// Returns nothing, so a handler can print the message and leave in one statement: return
// operand_error(...).
void operand_error(const char* what, const std::string& tok) { std::printf(" Error in %s specifier: '%s'\n", what, tok.c_str()); }

void print_bytes(const uint8_t* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) std::printf("%.2X", b[i]);
}

// A DCA command in BPC command 0x70 or 0x71, built in c: the cage, source
// id 0xEF, the form's own sequence number, bytes 5-10 from ops (major,
// minor, ring, chip or checksum, word count, register count or bits), then
// the ops[4] data words from `dataAt`.
void dcaCommand(uint8_t* c, uint8_t bpcCmd, uint8_t seq, const uint8_t (&ops)[6], size_t dataAt, const uint8_t* data)
{
    c[0] = bpcCmd;
    c[2] = uint8_t(current_cage);
    c[3] = 0xEF;
    c[4] = seq;
    std::memcpy(c + 5, ops, sizeof ops);
    // The copy length comes from the word count, so data must hold two bytes for each word
    // counted, including a padding byte when the real data is odd.
    if (data) std::memcpy(c + dataAt, data, 2 * size_t(ops[4]));
}

// The fourth operand lands in the byte that x71 uses for the chip.
void x70(uint8_t major, uint8_t minor, uint8_t ring, uint8_t checksum, uint8_t words, uint8_t bits, const uint8_t* data)
{
    // Sized for the largest count a byte can hold, 11 + 510 bytes, so no word count can run past
    // it.
    uint8_t c[11 + 2 * 255] = {};
    dcaCommand(c, 0x70, x70_seq++, {major, minor, ring, checksum, words, bits}, 11, data);
    std::printf(" CMD: 0x");
    print_bytes(c, 3);
    std::printf(" ");
    print_bytes(c + 3, 8);
    std::printf("\n Data: ");
    print_bytes(c + 11, 2 * size_t(words));
    std::printf("\n");
    send2bpc(c, 11 + 2 * size_t(words), 0x70);
}

// The command is sent first and printed afterwards from the same buffer.
void x71(uint8_t major, uint8_t minor, uint8_t ring, uint8_t chip, uint8_t words, uint8_t regs, const uint8_t* data)
{
    // The zeroed buffer leaves bytes 11 to 14, printed below as the return code, at 0. It also
    // supplies the data when data is null: a word count of 16 still makes the command 15 + 32 = 47
    // bytes long.
    uint8_t c[15 + 2 * 255] = {};
    dcaCommand(c, 0x71, x71_seq++, {major, minor, ring, chip, words, regs}, 15, data);
    size_t len = 15 + 2 * size_t(words);
    send2bpc(c, len, 0x71);
    std::printf("\n-------- Print 0x71 Command --------\n");
    std::printf("     SRC ID: 0x%.2X,  SEQ Num: 0x%.2X\n", c[3], c[4]);
    std::printf("      Major: 0x%.2X,    Minor: 0x%.2X\n", c[5], c[6]);
    std::printf("   Ring Sel: 0x%.2X, Chip Sel: 0x%.2X\n", c[7], c[8]);
    std::printf("   Word Cnt: 0x%.2X,  Reg Cnt: 0x%.2X\n", c[9], c[10]);
    std::printf("Return Code: 0x%.2X%.2X%.2X%.2X\n", c[11], c[12], c[13], c[14]);
    std::printf("Data:");
    hexdump(c + 15, 2 * size_t(words), 16);
    std::printf("\n-------- End of 0x71 Command -------\n");
}

// Unlike the other commands, this one names a port instead of a cage. Address and count go in the
// 7-byte head, and data is read only for command 0x14, so a read may pass null.
void x78(uint8_t cmd, unsigned addr, uint8_t count, const uint8_t* data)
{
    uint8_t c[7 + 256] = {};
    c[0] = 0x78;
    // The table has 37 entries; a cage number beyond it uses port 0.
    c[2] = current_cage < 37 ? cage_port[current_cage] : 0;
    c[3] = cmd;
    // High byte first: address 0x1234 is sent as 12 34.
    c[4] = uint8_t(addr >> 8);
    c[5] = uint8_t(addr);
    c[6] = count;
    size_t len = 7;
    if (cmd == 0x14) {
        std::memcpy(c + 7, data, count);
        len += count;
        std::printf("Command is a write command \n");
    } else {
        std::printf("Command is READ\n");
    }
    send2bpc(c, len, 0x78);
}

void bpc(std::initializer_list<uint8_t> bytes)
{
    // Room for 16 bytes, and the first one is read back as the command code, so the list must have
    // 1 to 16 entries.
    uint8_t b[16];
    size_t n = 0;
    for (uint8_t x : bytes) b[n++] = x;
    send2bpc(b, n, b[0]);
}

uint8_t cage8() { return uint8_t(current_cage); }

void readMem()
{
    unsigned long addr;
    if (!hexn(ps.tok[1], 4, addr)) return operand_error("address", ps.tok[1]);
    long count = 16;
    if (ps.tok[2].empty())
        std::printf("Default Count of 16 bytes assumed\n");
    else if (!dec(ps.tok[2], 3, count))
        return operand_error("count", ps.tok[2]);
    // Three digits allow up to 999, but the count travels in one byte; without this check 256
    // would be sent as 0.
    if (count > 255) {
        std::printf("Count greater than max of 255 bytes.  Count=%d.\n", int(count));
        return;
    }
    uint8_t port = current_cage < 37 ? cage_port[current_cage] : 0;
    std::printf("Read Memory from Port:%.2X, Address:0x%.2X%.2X, %d bytes\n", port, unsigned(addr >> 8) & 0xFF,
                unsigned(addr) & 0xFF, int(count));
    std::printf("current_cage = 0x%.2X\n", current_cage);
    x78(3, unsigned(addr), uint8_t(count), nullptr);
}

void writeMem()
{
    unsigned long addr;
    if (!hexn(ps.tok[1], 4, addr)) return operand_error("address", ps.tok[1]);
    std::string d;
    // 256 digits are at most 128 bytes, so the size always fits the one-byte count passed to x78.
    if (!hexbytes(ps.tok[2], 256, d)) {
        std::printf(" Error in hex string: '%s'\n", ps.tok[2].c_str());
        return;
    }
    uint8_t port = current_cage < 37 ? cage_port[current_cage] : 0;
    std::printf("Write Memory to Port:%.2X, Address:0x%.2X%.2X\n", port, unsigned(addr >> 8) & 0xFF,
                unsigned(addr) & 0xFF);
    x78(0x14, unsigned(addr), uint8_t(d.size()), reinterpret_cast<const uint8_t*>(d.data()));
}

void writeTKR()
{
    std::string d;
    if (!hexbytes(ps.tok[1], 128, d)) {
        std::printf(" Error in hex string: '%s'\n", ps.tok[1].c_str());
        return;
    }
    // Rounds up to whole words. Three bytes become 2 words, and the fourth byte sent is the zero
    // already in buf.
    uint8_t words = uint8_t((d.size() + 1) / 2);
    std::printf("Setting count to : %d\n", words);
    std::printf("Write TKR Memory Area.\n");
    uint8_t buf[130] = {};
    std::memcpy(buf, d.data(), d.size());
    x71(2, 0x4D, 0, 0, words, 0, buf);
}

// The sequence number goes out as one data word, high byte first, so 0x1234 is sent as 12 34.
void ackAsync()
{
    if (ps.tok[1].empty()) {
        std::printf("Please specifiy the async sequence number in hex\n");
        return;
    }
    unsigned long seq;
    // Eight digits are allowed although only four fit, so that a larger number reaches the range
    // message below instead of being refused for its length.
    if (!hexn(ps.tok[1], 8, seq)) return operand_error("address", ps.tok[1]);
    if (seq > 0xFFFF) {
        std::printf("Sequence number '0x%.4X' out of range.\n", unsigned(seq));
        std::printf("Sequence number must be <= 0xFFFF.\n");
        return;
    }
    uint8_t d[2] = {uint8_t(seq >> 8), uint8_t(seq)};
    std::printf("Acknowleging Async %.4X\n", unsigned(seq));
    print_bytes(d, 2);
    std::printf("\n");
    x71(2, 0x41, 0, 0, 1, 0, d);
}

void i2c(int cmd)
{
    long ch = 0, cnt = 0;
    unsigned long addr = 0;
    // Only these two forms name a channel and an address; the index forms read token 1 as the
    // index in their own case.
    if (cmd == I2CREAD || cmd == I2CWRITE) {
        if (!dec(ps.tok[1], 2, ch)) return operand_error("channel", ps.tok[1]);
        if (!hexn(ps.tok[2], 2, addr)) return operand_error("address", ps.tok[2]);
    }
    switch (cmd) {
    case I2CREAD:
        if (!dec(ps.tok[3], 2, cnt)) return operand_error("byte count", ps.tok[3]);
        std::printf("Read Generic I2C Channel:Address\n");
        std::printf(" Channel: %d, Address: 0x%.2X, Bytes: %d\n", int(ch), unsigned(addr), int(cnt));
        x71(0x49, 0x72, uint8_t(ch), uint8_t(addr), uint8_t(cnt), 0, nullptr);
        break;
    case I2CWRITE: {
        std::string d;
        if (!hexbytes(ps.tok[3], 32, d)) {
            std::printf(" Error in Hex Array: '%s'\n", ps.tok[3].c_str());
            return;
        }
        // The word count is rounded up and the exact byte count travels in the register-count
        // byte, so the padding can be told from the data: 5 bytes give 3 words and a count of 5.
        uint8_t words = uint8_t((d.size() + 1) / 2);
        std::printf(" Write Generic I2C Channel:Address\n");
        std::printf(" Channel: %d, Address: 0x%.2X, Bytes: %d\n", int(ch), unsigned(addr), int(d.size()));
        std::printf(" Data: 0x");
        print_bytes(reinterpret_cast<const uint8_t*>(d.data()), d.size());
        std::printf("\nWord Count = %d\n", words);
        uint8_t buf[34] = {};
        std::memcpy(buf, d.data(), d.size());
        x71(0x49, 0x77, uint8_t(ch), uint8_t(addr), words, uint8_t(d.size()), buf);
        break;
    }
    case I2CREADI: {
        long idx;
        if (!dec(ps.tok[1], 2, idx)) return operand_error("index", ps.tok[1]);
        std::printf("Read I2C DIO Index (2 Bytes)\n");
        x71(0x49, 0x64, uint8_t(idx), 0, 0, 0, nullptr);
        break;
    }
    case I2CWRITEI: {
        long idx;
        if (!dec(ps.tok[1], 2, idx)) return operand_error("index", ps.tok[1]);
        std::string d;
        if (!hexbytes(ps.tok[2], 8, d)) return operand_error("data", ps.tok[2]);
        // One word is sent straight from d, so it must hold exactly two bytes. hexbytes lets
        // through anything from 0 to 4 bytes here.
        if (d.size() != 2) {
            std::printf(" Error in data specifier, you must specify a 2 byte hex number\n");
            return;
        }
        std::printf(" Write I2C DIO Index (2 bytes)\n");
        std::printf(" Index: %d, Character data: 0x%.2X%2.2X\n", int(idx), uint8_t(d[0]), uint8_t(d[1]));
        x71(0x49, 0x44, uint8_t(idx), 0, 1, 0, reinterpret_cast<const uint8_t*>(d.data()));
        break;
    }
    }
}

// Returns 0 to 4, or -1 for an unknown word. "on" and "off" in any case equal 1 and 0; states 2 to
// 4 have no name and are given as digits.
int led_state(const std::string& t)
{
    if (t == "1" || strcasecmp(t.c_str(), "on") == 0) return 1;
    if (t == "0" || strcasecmp(t.c_str(), "off") == 0) return 0;
    if (t == "2" || t == "3" || t == "4") return t[0] - '0';
    return -1;
}

// With a state in token 2 the command sets something; without one it asks. Token 1 is either one
// of the keywords below, in any case, or a location code.
void led()
{
    const std::string& k = ps.tok[1];
    const std::string& st = ps.tok[2];
    std::printf("LED Command '%s' '%s'\n", k.c_str(), st.c_str());
    std::printf("*Arg[2]= %.2X, '%c'\n", st.empty() ? 0 : uint8_t(st[0]), st.empty() ? ' ' : st[0]);
    auto is = [&](const char* w) { return strcasecmp(k.c_str(), w) == 0; };
    uint8_t d[120] = {};
    // Builds a zero byte, the state, the location code and a closing zero, then rounds up to
    // words. A two-character code takes 5 bytes and is sent as 3 words. The longest, 111
    // characters, takes 114 bytes or 57 words, which fits the 120 bytes of d.
    auto code = [&](uint8_t state, uint8_t minor) {
        // Two leading bytes and the closing zero around the code.
        if (k.size() > 111) {
            std::printf("Location code too long: at most 111 characters.\n");
            return;
        }
        d[0] = 0;
        d[1] = state;
        std::memcpy(d + 2, k.data(), k.size());
        d[2 + k.size()] = 0;
        size_t n = 3 + k.size();
        x71(6, minor, 0, 0, uint8_t((n + 1) / 2), 0, d);
    };
    if (!st.empty()) {
        std::printf("Yes Arg[2]\n");
        int s = led_state(st);
        if (s < 0) {
            std::printf("Invalid argument: '%s'\n", st.c_str());
            return;
        }
        if (is("SA")) {
            if (s > 1) return (void)std::printf("Invalid argument: '%s'\n", st.c_str());
            d[1] = uint8_t(s);
            x71(6, 3, 0, 0, 1, 0, d);
        } else if (is("Drawer")) {
            if (s > 1) return (void)std::printf("Invalid argument: '%s'\n", st.c_str());
            d[1] = uint8_t(s);
            // Two words holding only the state are the same bytes that the lambda above would
            // build for an empty location code, under the same minor number.
            x71(6, 7, 0, 0, 2, 0, d);
        } else if (is("IDList")) {
            // Here the token is a number and not an on/off state, so the word "on" is refused
            // although led_state turns it into 1. The number travels in the ring byte.
            if (s < 1 || !std::isdigit(static_cast<unsigned char>(st[0])))
                return (void)std::printf("Invalid argument: '%s'\n", st.c_str());
            x71(6, 6, uint8_t(s), 0, 0, 0, nullptr);
        } else {
            // States 2 to 4 are accepted only for a location code.
            code(uint8_t(s), 7);
        }
        return;
    }
    std::printf("No Arg[2]\n");
    if (is("isSA")) std::printf("%s\n", k.c_str()), x71(6, 1, 0, 0, 0, 0, nullptr);
    else if (is("SAList")) std::printf("%s\n", k.c_str()), x71(6, 2, 0, 0, 0, 0, nullptr);
    else if (is("SA")) std::printf("%s\n", k.c_str()), x71(6, 4, 0, 0, 0, 0, nullptr);
    else if (is("isID")) std::printf("%s\n", k.c_str()), x71(6, 5, 0, 0, 0, 0, nullptr);
    else if (is("IDList")) x71(6, 6, 1, 0, 0, 0, nullptr);
    else if (is("Drawer")) std::printf("%s\n", k.c_str()), x71(6, 8, 0, 0, 2, 0, d);
    else if (k == "*") x71(6, 0x80, 0, 0, 0, 0, nullptr);
    else {
        std::printf("Location Code\n");
        code(0, 8);
    }
}

// Every JTAG debug step is one 0x70 command with major 3 and a single data word. The low byte goes
// first, the reverse of the sequence number in ackAsync.
void jdb_write(uint8_t minor, uint8_t lo, uint8_t hi)
{
    uint8_t d[2] = {lo, hi};
    x70(3, minor, 0, 0xCC, 1, 0, d);
}

// Sends the new value only if it differs from the last one, so repeated commands on the same ring
// cause no extra write. what is used as a printf format and must contain exactly one integer
// conversion, which shows the new value.
void jdb_select(uint8_t sr, const char* what)
{
    if (sr == jdb_sr) return;
    jdb_sr = sr;
    std::printf(what, jdb_sr);
    jdb_write(0x44, jdb_sr, 0);
}

// Token 1 is START, END, a register name or a line name ending in the ring number; token 2 is the
// value. A register without a value is read.
void jtagdebug()
{
    std::string n = ps.tok[1], v = ps.tok[2];
    std::printf("JTAG Debug '%s' '%s'\n", n.c_str(), v.c_str());
    static const struct { const char* name; int reg; } regs[] = {{"TCR", 3}, {"TSR", 4}, {"TMS", 2}, {"TDO", 1},
                                                                  {"TDI", 0}, {"CNT", 5}, {"TDR", 6}};
    auto is = [&](const char* w) { return strcasecmp(n.c_str(), w) == 0; };
    if (is("START") || is("END")) {
        jdb_mode = is("START");
        // START and END write the same two values and differ only in the mode flag. jdb_sr is set
        // and written directly because jdb_select would send nothing if it already held 0xF0.
        jdb_sr = 0xF0;
        jdb_write(0x44, 0xF0, 0);
        jdb_write(0x43, 0, 0);
        return;
    }
    // -1 means that the name is not in the register table. Register numbers start at 0, so they
    // cannot be confused with it.
    int reg = -1;
    for (const auto& r : regs)
        if (is(r.name)) reg = r.reg;
    bool line = is("TMS0") || is("TMS1") || is("TDO0") || is("TDO1") || is("TRST0") || is("TRST1");
    if (reg < 0 && !line) {
        std::printf(" ** ERROR ** Invalid Register or I/O name '%s'\n", n.c_str());
        return;
    }
    if (!jdb_mode) {
        std::printf("Not in JTAG Debug Mode\n");
        std::printf("Please use 'jdb start' to enter JTAG Debug Mode\n");
        std::printf("Use 'jdb end' to restore hardware and leave JTAG Debug Mode\n");
    }
    if (reg >= 0) {
        std::printf("Register Command\n");
        if (!v.empty()) {
            unsigned long x;
            if (!hexn(v, 4, x)) return operand_error("data", v);
            std::printf("Write\n");
            std::printf(" iData = 0x%.4X\n", unsigned(x));
            std::printf(" Data = 0x%.2X%.2X\n", unsigned(x) & 0xFF, unsigned(x >> 8) & 0xFF);
            // The register number is added to 0x40 for a write and to 0x30 for a read, so TDR,
            // number 6, uses 0x46 and 0x36. The value 0x1234 is sent as 34 12.
            jdb_write(uint8_t(0x40 + reg), uint8_t(x), uint8_t(x >> 8));
        } else {
            std::printf("Read\n");
            jdb_write(uint8_t(0x30 + reg), 0, 0);
        }
        return;
    }
    if (v != "1" && v != "0") {
        std::printf("Error I/O Command requires a value of 1 or 0.  Argument: '%s'.\n", v.c_str());
        return;
    }
    bool set = v == "1";
    std::printf(set ? "Set\n" : "Clear\n");
    // The name has matched one of the six line names by now, so its last character is '0' or '1'.
    int ring = n.back() - '0';
    // The TRST names are the only ones with five characters. Ring 0 uses bit 0x10 and ring 1 bit
    // 0x20: from 0xF0, clearing TRST0 gives 0xE0.
    if (n.size() == 5) {   // TRSTn
        uint8_t bit = uint8_t(ring == 0 ? 0x10 : 0x20);
        uint8_t sr = set ? uint8_t(jdb_sr | bit) : uint8_t(jdb_sr & ~bit);
        jdb_select(sr, set ? "Disableing (setting to 1) jtag Reset line.  0x%.2X\n"
                           : "Enableing (setting to 0) jtag Reset line.  0x%.2X\n");
        return;
    }
    // The lowest bit selects the ring. This has to come before the TMS and TDO writes, because
    // those carry no ring number of their own.
    jdb_select(uint8_t(ring == 1 ? (jdb_sr | 1) : (jdb_sr & ~1)), "Selecting new jtag Ring.  0x%.2X\n");
    bool tdo = strncasecmp(n.c_str(), "TDO", 3) == 0;
    // By the register table, minors 0x41, 0x42, 0x43 and 0x45 write TDO, TMS, TCR and CNT. Each
    // sequence clears TCR, loads the data and, when setting a line, the count, and only then gives
    // TCR its working value. The last write clears TCR again, so the steps must stay in this
    // order.
    jdb_write(0x43, 0, 0);
    if (tdo && !set) {
        jdb_write(0x41, 0, 0);
        jdb_write(0x43, 0x80, 0);
    } else if (tdo) {
        jdb_write(0x41, 0xFF, 0xFF);
        jdb_write(0x45, 0x0F, 0);
        jdb_write(0x43, 0xA0, 0);
    } else if (!set) {
        jdb_write(0x42, 0xFF, 0x7F);
        jdb_write(0x43, 0x10, 0);
    } else {
        jdb_write(0x42, 0xFF, 0xFF);
        jdb_write(0x45, 0x0F, 0);
        jdb_write(0x43, 0x30, 0);
    }
    jdb_write(0x43, 0, 0);
}

// Sends two commands: the first says whether any bias applies, the second carries the supply,
// direction and size. All operands are checked before either goes out.
void bias()
{
    if (ps.tok[1].empty()) {
        std::printf("A voltage level must be specified. 1-1.8V, 3-3.3V\n");
        return;
    }
    long level;
    if (!dec(ps.tok[1], 1, level)) {
        std::printf(" Error in voltage level specifier: '%s'\n", ps.tok[1].c_str());
        return;
    }
    uint8_t group;
    if (level == 1) {
        std::printf("Bias 1.8V Supply \n");
        // The supply numbers run opposite to the voltages: 1.8 V is group 2 and 3.3 V is group 1.
        group = 2;
    } else if (level == 3) {
        std::printf("Bias 3.3V Supply \n");
        group = 1;
    } else {
        std::printf("Invalid voltage level specified. '%d'\n", int(level));
        std::printf("  Voltage level must be '1' for 1.8V or '3' for 3.3V\n");
        return;
    }
    int tenths = 0;
    const std::string& pct = ps.tok[2];
    if (pct.empty()) {
        std::printf("Go to NOMINAL\n");
    } else {
        char* end;
        double v = std::strtod(pct.c_str(), &end);
        // Refuses a token with no number in it as well as one with text after the number.
        if (end == pct.c_str() || *end) {
            std::printf("Error in bias specification\n'%s'\n", pct.c_str());
            return;
        }
        if (v < -30.0 || v > 30.0) {
            std::printf("Error in bias specification\n'%f'\n", v);
            std::printf("  Bias value must be between -30%% and +30%%\n");
            return;
        }
        size_t dot = pct.find('.');
        // Counts the characters after the point in the text, so "1.50" is refused although its
        // value has one decimal.
        if (dot != std::string::npos && pct.size() - dot - 1 > 1) {
            std::printf("Error in bias specification '%f'\n", v);
            std::printf(" Only one decimal place may be specified.\n");
            return;
        }
        // Rounding instead of truncating keeps a product slightly below a whole number from losing
        // a tenth. An input of -2.5 gives -25.
        tenths = int(std::lround(v * 10));
        std::printf("%.1f%%\n", v);
    }
    uint8_t a[5] = {0xBB, 0, cage8(), 0x04, uint8_t(tenths ? 1 : 0)};
    send2bpc(a, 5, 0xBB);
    std::printf("Send2BPC --> 0x");
    print_bytes(a, 5);
    std::printf("\nTenths = %d, %.8X\n", tenths, unsigned(tenths));
    unsigned mag = unsigned(tenths < 0 ? -tenths : tenths);
    // The direction has its own byte, 0x11 up, 0xFF down and 0 for nominal, so the size is sent
    // without a sign. For -2.5 on the 1.8 V supply the last four bytes are 02 FF 00 19. The
    // maximum of 300 tenths is 0x012C and needs both size bytes.
    uint8_t b[8] = {0x20, 0, cage8(), 0, group, uint8_t(tenths > 0 ? 0x11 : tenths < 0 ? 0xFF : 0), uint8_t(mag >> 8),
                    uint8_t(mag)};
    send2bpc(b, 8, 0x20);
    std::printf("Send2BPC --> 0x");
    print_bytes(b, 8);
    std::printf("\n");
}

// Ring 0 draws a warning but is still sent; 17 and above are refused.
void bist()
{
    long ring;
    if (!dec(ps.tok[1], 2, ring)) return operand_error("ring", ps.tok[1]);
    std::printf("Read BIST Signature\n");
    if (ring == 0) {
        std::printf(" Warning! BIST Command does not work for switch Chip Ring.\n");
        std::printf(" There is a bug in the switch chip JTAG logic.\n");
    } else if (ring > 16) {
        std::printf(" Error: ring number must be between 1 and 16.\n");
        std::printf(" Ring '%d', not valid\n", int(ring));
        return;
    }
    std::printf(" From all chips in ring: %d\n", int(ring));
    x71(2, 0x42, uint8_t(ring), 0, 0, 0, nullptr);
}

void cvpd(bool write)
{
    long ch = 0;
    std::string vtok = ps.tok[1];
    if (write) {
        std::printf("Write Chassis VPD\n");
        // The channel is optional and comes first. With two tokens the data is in the second; with
        // one, that token is the data and the channel stays 0.
        if (!ps.tok[2].empty()) {
            if (!dec(ps.tok[1], 2, ch)) return operand_error("channel", ps.tok[1]);
            vtok = ps.tok[2];
        }
        std::string d;
        if (!vtok.empty() && vtok[0] == '"') {
            if (!ascii(vtok, 15, d)) {
                std::printf(" Error in ascii string: '%s'\n", vtok.c_str());
                return;
            }
        } else if (!hexbytes(vtok, 30, d)) {
            std::printf(" Error in hex string: '%s'\n", vtok.c_str());
            return;
        }
        // Both input forms can yield fewer bytes than their limit, so the exact size is checked
        // here once for the two.
        if (d.size() != 15) {
            std::printf("Error: Chassis VPD Data must have exactly %d bytes.  Count=%d.\n", 15, int(d.size()));
            return;
        }
        // Fifteen bytes are not a whole number of words, so a zero fills the sixteenth and 8 words
        // are sent.
        uint8_t buf[16] = {};
        std::memcpy(buf, d.data(), 15);
        x70(0x45, 2, 0, 0xCC, 8, uint8_t(ch), buf);
        return;
    }
    if (!ps.tok[1].empty() && !dec(ps.tok[1], 2, ch)) return operand_error("channel", ps.tok[1]);
    std::printf("Read Chassis VPD\n");
    std::printf(" Channel: %d\n", int(ch));
    // A read has the same length as a write, with 16 zero bytes in place of the data.
    uint8_t zero[16] = {};
    x70(0x45, 1, 0, 0xCC, 8, uint8_t(ch), zero);
}

// A read is a single 7-byte command. A write takes the data from the file named in token 2 and
// puts it behind a 5-byte head.
void vpd(bool write)
{
    unsigned long fru;
    if (write && (ps.tok[1].empty() || ps.tok[2].empty())) {
        std::printf("Error: You must specify a FRU ID and a filename that contains the VPD data.\n");
        return;
    }
    if (!write && ps.tok[1].empty()) {
        std::printf(" Error.  You must specify a FRU ID.\n");
        return;
    }
    if (!hexn(ps.tok[1], 2, fru)) return operand_error("FRU ID", ps.tok[1]);
    if (!write) {
        std::printf("Read FRU VPD\n");
        std::printf(" FRU ID: %.2X, (%d decimal)\n", unsigned(fru), int(fru));
        bpc({0x31, 0x00, cage8(), uint8_t(fru), 0x00, 0x01, 0x00});
        return;
    }
    std::printf("Write FRU VPD\n");
    std::printf(" FRU ID: %.2X, (%d decimal)\n", unsigned(fru), int(fru));
    std::printf(" VPD Data File: '%s'\n", ps.tok[2].c_str());
    FILE* f = std::fopen(ps.tok[2].c_str(), "rb");
    if (!f) {
        std::printf("** Error ** Could not open VPD input file, '%s'\n", ps.tok[2].c_str());
        return;
    }
    uint8_t blk[261];
    // Filled before the head is set, so that a file shorter than 256 bytes is padded with 0xFF.
    std::memset(blk, 0xFF, sizeof blk);
    blk[0] = 0x32;
    blk[1] = 0;
    blk[2] = cage8();
    blk[3] = uint8_t(fru);
    blk[4] = 0;
    // Reads at most 256 bytes; the rest of a longer file is ignored. A short count is not an
    // error, so ferror is what tells a failed read from a small file.
    size_t n = std::fread(blk + 5, 1, 256, f);
    (void)n;
    if (std::ferror(f)) {
        std::printf("** Error ** Reading input file: '%s'\n", ps.tok[2].c_str());
        std::printf("            ferror() returns %d\n", std::ferror(f));
        std::fclose(f);
        return;
    }
    std::fclose(f);
    // The power controller takes 259 bytes of the 0x32 command; the whole
    // block is shown.
    constexpr size_t VPD_WRITE_LEN = 259;
    // 259 bytes are the 5-byte head and the first 254 bytes read from the file.
    send2bpc(blk, VPD_WRITE_LEN, 0x32);
    hexdump(blk, sizeof blk, 16);
}

}  // namespace

// Every command built here passes through this function, so bpc_trace shows them all in the form
// they are sent. The command code parameter is not used.
void send2bpc(const uint8_t* bytes, size_t len, uint8_t)
{
    if (bpc_trace) {
        std::printf("Send2BPC --> 0x");
        print_bytes(bytes, len);
        std::printf("\n");
    }
    send_all_bpc(bytes, len, USER);
}

// Operands are expected in ps.tok from index 1 when this is called. A command number without a
// case does nothing.
void run_engineering(int cmd)
{
    switch (cmd) {
    case BIAS: bias(); break;
    case BIST: bist(); break;
    case STATUS: std::printf("Dump Status Packet\n"); x71(2, 0x53, 0, 0, 0, 0, nullptr); break;
    case ILEVEL: std::printf("Dump Status Packet\n"); x71(2, 0x76, 0, 0, 0, 0, nullptr); break;
    case READMEM: readMem(); break;
    case WRITEMEM: writeMem(); break;
    case READTKR: std::printf("Read TKR Memory Area. (32 bytes)\n"); x71(2, 0x6D, 0, 0, 0, 0, nullptr); break;
    case WRITETKR: writeTKR(); break;
    case ACKASYNC: ackAsync(); break;
    case I2CREAD:
    case I2CWRITE:
    case I2CREADI:
    case I2CWRITEI: i2c(cmd); break;
    case I2CREGS: std::printf("Dump All I2C Registers\n"); x71(0x49, 0x41, 0, 0, 0, 0, nullptr); break;
    case SWREGS: std::printf("Dump Switch I2C Registers\n"); x71(0x49, 0x53, 0, 0, 0, 0, nullptr); break;
    case LED: led(); break;
    case LAMPTEST: std::printf("Running Lamp Test...\n"); x71(0x22, 0, 0, 0, 0, 0, nullptr); break;
    case ATTNAS: {
        if (ps.tok[1].empty()) {
            std::printf("Please specifiy the chip number.\n");
            break;
        }
        long chip;
        if (!dec(ps.tok[1], 2, chip)) {
            operand_error("chip", ps.tok[1]);
            break;
        }
        // Keeps the shift below within one byte. A negative number cannot occur, because dec
        // refuses a sign.
        if (chip > 7) {
            std::printf(" Chip number '%d' out of range.\n", int(chip));
            std::printf(" Chip number must be >= 0 and <= 7.\n");
            break;
        }
        std::printf("Generate Switch Attention Async\n");
        // The chip goes in the chip-select byte.
        x71(0x45, 0x41, 0, uint8_t(1 << chip), 0, 0, nullptr);
        break;
    }
    case LINKAS: std::printf("Generate Switch Link Up Async\n"); x71(0x45, 0x55, 0, 0, 0, 0, nullptr); break;
    case MASTERAS: std::printf("Generate DCA Master Async\n"); x71(0x45, 0x4D, 0, 0, 0, 0, nullptr); break;
    case PORAS: std::printf("Generate POR Complete Async\n"); x71(0x45, 0x50, 0, 0, 0, 0, nullptr); break;
    case RISERAS: std::printf("Generate Riser Plug/UnPlug Async\n"); x71(0x45, 0x52, 0, 0, 0, 0, nullptr); break;
    case LINKPOLL: std::printf("Poll Kestra Switch Link Status\n"); x71(0x45, 0x4C, 0, 0, 0, 0, nullptr); break;
    case ENGSTAT: std::printf("Dump Engineering Status Packet\n"); x71(0x45, 0x53, 0, 0, 0, 0, nullptr); break;
    case ENGSTAT2: std::printf("Dump Engineering Status Packet Version 2\n"); x71(0x45, 0x73, 0, 0, 0, 0, nullptr); break;
    case DCACLEAR: std::printf("Clear DCA Debug Buffer\n"); x71(0x45, 0x43, 0, 0, 0, 0, nullptr); break;
    case FANSPEED: bpc({0x24, 0x00, cage8(), 0x06}); break;
    case SETFANSPEED: {
        if (ps.tok[1].empty()) {
            std::printf("A fan speed must be specified. (Speed in RPM)\n");
            break;
        }
        long rpm;
        if (!dec(ps.tok[1], 4, rpm)) {
            operand_error("RPM", ps.tok[1]);
            break;
        }
        std::printf("Set FAN Speed to %d RPM\n", int(rpm));
        // Four digits allow up to 9999, which fits the two bytes. 3000 RPM is 0x0BB8 and is sent
        // as 0B B8.
        bpc({0x22, 0x00, cage8(), 0x06, uint8_t(rpm >> 8), uint8_t(rpm)});
        // The lock is a separate command that follows the speed; any other third token is ignored.
        if (ps.tok[2] == "L" || ps.tok[2] == "l") {
            std::printf("Locking Fan Speed\nIssue another 'EF' command without the 'l/L' parameter to unlock.\n");
            bpc({0xBB, 0x00, cage8(), 0x03, 0x06});
        }
        break;
    }
    case FRAMENUM: {
        // Without an operand the number is read, with one it is set.
        if (ps.tok[1].empty()) {
            std::printf("Get Frame Number\n");
            bpc({0x64, 0x00});
            break;
        }
        long fn;
        if (!dec(ps.tok[1], 4, fn)) {
            operand_error("frame Number", ps.tok[1]);
            break;
        }
        // Four digits could reach 9999, but the accepted range ends at 4095, or 0x0FFF. Frame 300
        // is sent as 01 2C.
        if (fn < 1 || fn > 4095) {
            std::printf(" Error in Frame Number: %d\n", int(fn));
            std::printf("Frame number must be < 4096 and > 0.\n");
            break;
        }
        std::printf("Set Frame Number to %d, 0x%X\n", int(fn), unsigned(fn));
        bpc({0x63, 0x00, uint8_t(fn >> 8), uint8_t(fn)});
        break;
    }
    case READCVPD: cvpd(false); break;
    case WRITECVPD: cvpd(true); break;
    case READVPD: vpd(false); break;
    case WRITEVPD: vpd(true); break;
    case BPCDEBUG: {
        const std::string& t = ps.tok[1];
        // An empty token turns the trace off, and an unknown word leaves it as it was.
        if (t == "1" || strcasecmp(t.c_str(), "on") == 0)
            bpc_trace = 1;
        else if (t.empty() || t == "0" || strcasecmp(t.c_str(), "off") == 0)
            bpc_trace = 0;
        else {
            std::printf("Error: Invalid parameter '%s'.\n", t.c_str());
            std::printf("       Expecting on/off/0 or 1.\n");
        }
        break;
    }
    case VERBOSE_MSG:
        // Takes no operand: each call flips the setting and prints the new state.
        verbose_messages = !verbose_messages;
        std::printf(verbose_messages ? "\nVerbose Messages are now Enabled\n" : "\nVerbose Messages are now turned off\n");
        break;
    case JTAGDEBUG: jtagdebug(); break;
    default: break;
    }
}
