// The INIT controller's readers of outside input: the intended-topology
// file, the adapter info file of the test routines, and the adapter trace
// and init-table replies it dumps. No input may crash or read outside its
// buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "CSP_MSGs.h"
#include "InitCecDumps.h"
#include "TKR_Init.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    if (FILE* f = fmemopen(text.data(), text.size() ? text.size() : 1, "r")) {
        unsigned n = 0, p = 0, t = 0;
        readTopologyTokens(f, n, p, t);
        std::fclose(f);
    }
    std::istringstream in(text);
    std::vector<sma_info> smas;
    readSMAinfo(in, smas);

    // The first two bytes are the packet length the peer claims.
    GetTraceLog_MSG trace;
    trace.hw.length = size >= 2 ? uint16_t(data[0] | (data[1] << 8)) : 0;
    std::memcpy(trace.payload, data, std::min(size, sizeof trace.payload));
    TKR_Init init;
    init.dumpHcaTrace(&trace);

    ReadTableEntries_MSG table;
    table.fileid = 4;
    table.hw.length = trace.hw.length;
    std::memcpy(table.payload, data, std::min(size, sizeof table.payload));
    table.Decode();
    PrintTable(&table, 1);
    PrintOscEntries(&table);
    return 0;
}
