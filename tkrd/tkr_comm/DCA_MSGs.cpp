#include "DCA_MSGs.h"

#include "TKR_Glob.h"

SwJtagRead_MSG::SwJtagRead_MSG() { hw.msgtype = DCA_SWJTAGREAD; }

void SwJtagRead_MSG::Decode()
{
    TKR_Glob::Trace("void SwJtagRead_MSG::Decode()");
    DCA_MSG::Decode();
    if (returncode != 0) return;

    const size_t end = replyEnd();
    const unsigned n = dca.regcnt;
    const unsigned c = unsigned(countbits(dca.chipmask));

    // Another console's request: the lists exist only in its own object, so
    // rebuild them from the addresses the reply echoes.
    if (!TKR_Glob::isMyIp(hw.ip)) {
        for (auto& l : regvals) l.clear();
        if (15 + 2 * size_t(n) > end) {
            returncode = MSG_CONSTRUCT_ERR;
            return;
        }
        for (unsigned chip = 0; chip < 8; ++chip) {
            if ((dca.chipmask & (1u << chip)) == 0) continue;
            for (unsigned i = 0; i < n; ++i)
                regvals[chip].emplace_back(wire::get16be(payload + 15 + 2 * i), JTAG_UNREAD);
        }
    }

    for (unsigned i = 0; i < n; ++i) {
        size_t pos = 15 + 2 * size_t(n) + 4 * size_t(i) * c;
        for (unsigned chip = 0; chip < 8; ++chip) {
            if (regvals[chip].empty()) continue;
            // A reply shorter than its own counts: what is missing stays
            // unread and is reported below.
            if (pos + 4 > end) break;
            uint32_t v = wire::get32be(payload + pos);
            pos += 4;
            if (i >= regvals[chip].size()) continue;
            zrk_register_t& r = regvals[chip][i];
            // Neighbour location of an adapter port: its cage sits one
            // nibble too high in the register.
            if (r.addr >= 0x94 && r.addr <= 0x97 && ((v >> 24) & 0xF) == 1)
                v = (v & ~0xFF0u) | ((v & 0xF00u) >> 4);
            r.value = v;
        }
    }

    for (const auto& l : regvals)
        for (const auto& r : l)
            if (r.value == JTAG_UNREAD) {
                returncode = MSG_CONSTRUCT_ERR;
                return;
            }
}
