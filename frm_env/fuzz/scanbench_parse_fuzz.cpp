// scanbench's command parser: arbitrary command-file lines.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "scanbench.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Lines as the reader hands them over: at most 200 characters and the
    // newline, NUL-terminated.
    char line[202];
    size_t i = 0;
    while (i < size) {
        size_t n = 0;
        while (i < size && n < 200 && data[i] != '\n') line[n++] = char(data[i++]);
        if (i < size && data[i] == '\n') line[n++] = data[i++];
        line[n] = 0;
        scanbench_parse(line);
    }
    return 0;
}
