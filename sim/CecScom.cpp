// The adapters' SCOM registers (1/1/0x28): count at 8-9, then 32-byte
// records from 12 {valid, cmd, 0, select mode, chip id, address, 0, data
// (64 bits), mask (64 bits)}, big-endian. The reply holds the count, the
// records as sent, then the records as executed with the read values.
#include <algorithm>

#include "CecModel.h"
#include "SimInternal.h"

namespace palsim {

namespace cecmodel {

namespace {

constexpr size_t SCOM_HEAD = 12;
constexpr size_t SCOM_RECORD = 32;
constexpr uint8_t CMD_READ = 0, CMD_WRITE = 1, CMD_RWM = 2;
constexpr uint8_t SELECT_DEVICE = 1;   // chip id is the device number; else the chip
constexpr uint64_t LINK_NOT_TIMED = 0xFF00000000000000ull;
constexpr uint32_t SCOM_TOD_VALUE = 0x20000, SCOM_TOD_ROLE = 0x21000, SCOM_TOD_GENERAL = 0x21030,
                   SCOM_TOD_MASTER_ID = 0x21040;
constexpr uint64_t TOD_BIT = 1ull << 63;               // TOD valid; master
constexpr uint64_t TOD_ID_BITS = 0xFull << 60;

int recordChip(const uint8_t* rec)
{
    uint32_t id = wire::get32be(rec + 4);
    if (rec[3] == SELECT_DEVICE) return chipOfDev(id);
    return id < 8 ? int(id) : -1;
}

bool scom(PalSim& sim, const Request& rq, Packet& reply)
{
    auto& r = reply.payload = rq.payload;
    r.resize(std::max(r.size(), SCOM_HEAD), 0);
    r[CSP_STATUS_BYTE] = CSP_OK;
    size_t c = wire::get16be(&r[8]);
    c = std::min(c, (rq.payload.size() - std::min(rq.payload.size(), SCOM_HEAD)) / SCOM_RECORD);
    // Both copies of the records must fit one packet.
    c = std::min(c, (HS_MAX_PAYLOAD - SCOM_HEAD) / (2 * SCOM_RECORD));
    wire::put16be(&r[8], uint16_t(c));
    r.resize(SCOM_HEAD + SCOM_RECORD * c);
    CecRun& run = cecmodel::run(sim.state(), *rq.cec);
    // A record for an adapter that is not there fails the whole request.
    for (size_t i = 0; i < c; ++i) {
        const uint8_t* rec = &r[SCOM_HEAD + SCOM_RECORD * i];
        if (rec[0] && !present(run, recordChip(rec))) {
            r.resize(SCOM_HEAD);
            wire::put16be(&r[8], 0);
            r[CSP_STATUS_BYTE] = CSP_INVALID_DATA;
            return true;
        }
    }
    for (size_t i = 0; i < c; ++i) {
        std::vector<uint8_t> rec(r.begin() + long(SCOM_HEAD + SCOM_RECORD * i),
                                 r.begin() + long(SCOM_HEAD + SCOM_RECORD * (i + 1)));
        if (rec[0]) {
            int chip = recordChip(rec.data());
            uint32_t addr = wire::get32be(&rec[8]);
            uint64_t data = wire::get64be(&rec[16]), mask = wire::get64be(&rec[24]);
            uint64_t now = scomRead(sim.state(), *rq.cec, chip, addr);
            if (rec[1] == CMD_READ) {
                wire::put64be(&rec[16], now);
            } else if (rec[1] == CMD_WRITE) {
                run.scom[{chip, addr}] = data;
            } else if (rec[1] == CMD_RWM) {
                uint64_t v = (now & ~mask) | (data & mask);
                run.scom[{chip, addr}] = v;
                wire::put64be(&rec[16], v);
            }
        }
        r.insert(r.end(), rec.begin(), rec.end());
    }
    return true;
}

}  // namespace

namespace {

bool linkTimed(const Fabric& fab, const Cec& cec, int chip)
{
    return switchEnd(fab, cec, chip) != nullptr;
}

uint64_t stored(const CecRun& r, int chip, uint32_t addr)
{
    auto it = r.scom.find({chip, addr});
    return it == r.scom.end() ? 0 : it->second;
}

// The fabric's TOD master: an adapter whose master bit is set, whose TOD
// it wrote is valid and whose link is timed; its TOD value and id.
bool todMaster(SimState& st, uint64_t& tod, uint64_t& id)
{
    for (const auto& [name, r] : st.model<CecRuns>("cec").cecs) {
        const Cec* cec = st.fabric().cecByName(name);
        for (const auto& [key, value] : r.scom) {
            const int chip = key.first;
            if (key.second != SCOM_TOD_ROLE || !(value & TOD_BIT) || !linkTimed(st.fabric(), *cec, chip)) continue;
            tod = stored(r, chip, SCOM_TOD_VALUE);
            if (!(tod & TOD_BIT)) continue;
            id = stored(r, chip, SCOM_TOD_GENERAL) & TOD_ID_BITS;
            return true;
        }
    }
    return false;
}

}  // namespace

uint64_t scomRead(SimState& st, const Cec& cec, int chip, uint32_t addr)
{
    const CecRun& r = run(st, cec);
    auto it = r.scom.find({chip, addr});
    if (it != r.scom.end()) return it->second;
    if (addr == SCOM_LINK_TIMING) return linkTimed(st.fabric(), cec, chip) ? 0 : LINK_NOT_TIMED;
    // The master's time of day reaches every adapter whose link is timed,
    // and with it the id of the master it follows.
    uint64_t tod = 0, id = 0;
    if ((addr == SCOM_TOD_VALUE || addr == SCOM_TOD_MASTER_ID) && linkTimed(st.fabric(), cec, chip) &&
        todMaster(st, tod, id))
        return addr == SCOM_TOD_VALUE ? tod : id;
    return 0;
}

void installScomHandlers(PalSim& sim) { sim.onCsp(1, 1, 0x28, scom); }

}  // namespace cecmodel

}  // namespace palsim
