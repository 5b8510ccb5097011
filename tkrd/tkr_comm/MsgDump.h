#ifndef MSGDUMP_H
#define MSGDUMP_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "HwWire.h"

// The field printer of the message dumps: one line per format character,
// consuming names[i] for character i.
//   1 2 4 8  skip that many bytes, print an empty line
//   B b      byte, 2 hex digits
//   S s      16-bit big-/little-endian, 4 digits
//   I i      32-bit big-/little-endian, 8 digits
//   H h      64-bit big-/little-endian, 16 digits
//   x        zero-terminated text
// Fields print as "name: value" in lower-case hexadecimal padded with 0.
// Any other character ends the listing. The stream is left in hexadecimal.
// At most `avail` bytes from `data` are read: a field that would run past
// them ends the listing, and a text without its terminator stops there.
void dumpfields(std::ostream& os, const uint8_t* data, const char* format,
                const char* const names[], size_t avail);

// A dump's text as the stream would print it, with numbers in hexadecimal
// padded with the fill. When the stream is in hexadecimal with fill 0 and
// nothing else changes digits or padding (every dump's stream), the text is
// built in one buffer and written when the object ends: a dump is written
// for every message a task takes. Otherwise each piece goes to the stream.
class DumpText {
public:
    explicit DumpText(std::ostream& os);
    ~DumpText();
    DumpText(const DumpText&) = delete;
    DumpText& operator=(const DumpText&) = delete;

    void text(const char* p, size_t n);
    void text(const char* p);
    // v in hexadecimal, at least `width` digits.
    void hex(uint64_t v, int width = 0);
    // The payload rows of a dump ("\n\tpayload:" and at most 1400 bytes as
    // [xx]) and its location line.
    void payload(const uint8_t* p, size_t len, char fill);
    void loc(const loc_id_t& l);

private:
    std::ostream& os;
    bool direct = false;
    std::string buf;
};

#endif
