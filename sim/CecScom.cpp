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
            uint64_t now = scomRead(sim.fabric(), *rq.cec, run, chip, addr);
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

uint64_t scomRead(const Fabric& fab, const Cec& cec, const CecRun& r, int chip, uint32_t addr)
{
    auto it = r.scom.find({chip, addr});
    if (it != r.scom.end()) return it->second;
    if (addr == SCOM_LINK_TIMING) {
        // Timed when the adapter's port 0 is cabled to a switch port.
        PortEnd p0;
        p0.adapter = true;
        p0.cec = cec.name;
        p0.chip = chip;
        const PortEnd* far = fab.farEnd(p0);
        return far && !far->adapter ? 0 : LINK_NOT_TIMED;
    }
    return 0;
}

void installScomHandlers(PalSim& sim) { sim.onCsp(1, 1, 0x28, scom); }

}  // namespace cecmodel

}  // namespace palsim
