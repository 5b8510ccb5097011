#ifndef MSGDUMP_H
#define MSGDUMP_H

#include <cstddef>
#include <cstdint>
#include <ostream>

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

#endif
