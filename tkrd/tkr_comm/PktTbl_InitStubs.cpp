// Minimal forms of the initialisation controller's adapter-table routines
// (PktTbl_Init.h) that the INIT task does not define yet; INIT owns these.
// ZeroLIDs and PrintOscEntries are INIT's own (tkr_init).

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "CSP_MSGs.h"
#include "MP_Regs_Cmd.h"
#include "PktLib.h"
#include "PktTbl_Init.h"
#include "TKR_Glob.h"

namespace {

// The table records a reply carries, 32 bytes each, at most `most`.
size_t recordsIn(const ReadTableEntries_MSG* m, size_t most) {
    if (m == nullptr || m->dataoffset == nullptr) return 0;
    size_t n = m->bytecount / MP_Regs_Cmd_t::SIZE;
    return n < most ? n : most;
}

}  // namespace

int WriteAdapterInitTables(uint32_t frame, uint32_t cage, tod_type, uint8_t) {
    TKR_Glob::Trace("int WriteAdapterInitTables(uint32_t, uint32_t, tod_type, uint8_t)");
    char name[64];
    std::snprintf(name, sizeof name, "tkrtest.TODinfo.f%u-%u", frame, cage);
    std::ifstream list(name);
    if (!list) return 1;
    TKR_Glob::Log(std::string("WriteAdapterInitTables: ") + name +
                  " read; the adapter init table is built by the INIT task");
    return 0;
}

void PrintTable(ReadTableEntries_MSG* m, uint32_t position) {
    TKR_Glob::Trace("void PrintTable(ReadTableEntries_MSG*, uint32_t)");
    if (m == nullptr) return;
    if (position > 7)
        TKR_Glob::Trace("Adapter init table of frame " + std::to_string(m->hw.loc.frame) +
                        " cage " + std::to_string(m->hw.loc.uid));
    const size_t n = recordsIn(m, m->bytecount);
    for (size_t i = 0; i < n; ++i) {
        MP_Regs_Cmd_t r = MP_Regs_Cmd_t::decode(m->dataoffset + MP_Regs_Cmd_t::SIZE * i);
        std::ostringstream os;
        os << std::hex << "SCOM 0x" << r.SCOMaddr << " chip " << r.chipID << " value 0x"
           << r.regval << " mask 0x" << r.dataMask;
        TKR_Glob::Trace(os.str());
    }
}
