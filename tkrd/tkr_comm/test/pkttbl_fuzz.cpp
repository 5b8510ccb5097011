// Feeds arbitrary text to the script's readers: a script line (operation
// word and hexadecimal arguments) and TWRITE's routes and paths files. No
// input may crash or write past TWRITE's 1024-byte buffer.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "PktTbl.h"
#include "PktTbl_Commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string op;
    CmdArgs args;
    PktTbl::ParseLine(text, op, args);

    // The first byte picks the wanted route subtable.
    TWriteCmd t;
    t.subtable = size > 0 ? data[0] & 3 : 0;
    for (bool routes : {true, false}) {
        std::istringstream in(text);
        if (t.readWords(in, routes) > TWriteCmd::WORDS) __builtin_trap();
    }
    return 0;
}
