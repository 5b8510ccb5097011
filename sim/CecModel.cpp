/*
 * Keeps a run-time record per CEC and answers the link-information and system-information requests
 * from it. The record is filled from the description on first use; after that eventPushed moves
 * its state byte, present mask and window. Both handlers join the record's present mask with the
 * description's functional flags, and link records also follow the fabric's cables. Masks inside
 * the record count 1 << chip, while masks in replies go through adapterBit, so the two must not be
 * mixed.
 */
#include "CecModel.h"

#include <algorithm>

#include "SimInternal.h"
#include "SwitchDiag.h"

namespace palsim {

namespace cecmodel {

// The table skips 4, 5, 10 and 11, so chip 4 is device 8. The & 7 only keeps the index in range:
// chip 8 would read as chip 0.
uint32_t devNumber(int chip)
{
    static const uint32_t dev[8] = {2, 3, 6, 7, 8, 9, 12, 13};
    return dev[chip & 7];
}

// Chip 0 is device 2 and gives 0x20000000; chip 7 is device 13 and gives 0x00040000.
uint32_t adapterBit(unsigned chip) { return 0x80000000u >> devNumber(int(chip)); }

int chipOfDev(uint32_t dev)
{
    for (int c = 0; c < 8; ++c)
        if (devNumber(c) == dev) return c;
    return -1;
}

// Description values are copied only when the name is new, so later calls keep what events
// changed. The reference stays good while other CECs are added, as map elements do not move.
CecRun& run(SimState& st, const Cec& cec)
{
    auto& cecs = st.model<CecRuns>("cec").cecs;
    auto it = cecs.find(cec.name);
    if (it != cecs.end()) return it->second;
    CecRun& r = cecs[cec.name];
    r.sysInfo = cec.sysInfo;
    for (const Adapter& a : cec.adapters)
        if (a.present) r.present |= 1u << a.chip;
    r.refuse = cec.refuseWindow ? STATUS_WINDOW_REFUSED : 0;
    r.windowMax = cec.windowMax;
    return r;
}

std::string pushEvent(PalSim& sim, const Cec& cec, uint8_t alert, uint32_t smaid)
{
    return sim.asyncEvent({"csp", "cec=" + cec.name, "alert=" + std::to_string(alert), "smaid=" + std::to_string(smaid)});
}

// The range test comes first because chip can be -1 from a failed lookup, and a negative shift is
// undefined.
bool present(const CecRun& r, int chip) { return chip >= 0 && chip < 8 && (r.present >> chip & 1) != 0; }

void eventPushed(SimState& st, const Cec& cec, uint8_t alert, uint32_t smaid)
{
    CecRun& r = run(st, cec);
    switch (alert) {
    case EV_SMA_CONFIGURED:
        // A late adapter announces itself; a CEC that was down is booting.
        for (const Adapter& a : cec.adapters)
            if (uint32_t(a.chip) == smaid) r.present |= 1u << a.chip;
        // Only a CEC at 0 starts booting; a late adapter on a started one leaves the state as it
        // is.
        if (r.sysInfo == 0) r.sysInfo = SYS_BOOTING;
        break;
    case EV_DOWNLOAD_BEGIN: r.sysInfo = SYS_BOOTING; break;
    // Closing the window here makes later table writes fail with STATUS_NO_WINDOW, without
    // counting in its `ends` or `expiries`.
    case EV_DOWNLOAD_END:
        r.sysInfo = SYS_LOCKED;
        r.window.open = false;
        break;
    case EV_IPL_READY:
        r.sysInfo = SYS_STARTED;
        iplLoadTables(r, cec);
        break;
    // State 0 lets the next EV_SMA_CONFIGURED start a boot; the present mask is kept.
    case EV_PREDOWNLOAD:
        r.sysInfo = 0;
        r.window.open = false;
        break;
    default: break;
    }
}

namespace {

constexpr uint32_t NOT_TIMING = 0xFF000000u;

// An adapter's location word carries its cage in bits 8-11.
uint32_t adapterWord(int frame, int cage, int chip)
{
    return uint32_t(chip & 0xF) | uint32_t(cage & 0xF) << 8 | uint32_t(frame & 0xFFF) << 12 | 1u << 24;
}

// Unlike adapterWord, the cage sits in bits 4-11: frame 2, cage 5, chip 3, type 1 gives
// 0x01002053, where the adapter word is 0x01002503. Without a board the type is 0.
uint32_t switchWord(const Fabric& fab, int frame, int cage, int chip)
{
    const SwitchBoard* b = fab.switchAt(frame, cage);
    uint32_t type = b ? uint32_t(b->type & 0xF) : 0;
    return uint32_t(chip & 0xF) | uint32_t(cage & 0xFF) << 4 | uint32_t(frame & 0xFFF) << 12 | type << 24;
}

}  // namespace

const PortEnd* switchEnd(const Fabric& fab, const Cec& cec, int chip)
{
    PortEnd p0;
    p0.adapter = true;
    p0.cec = cec.name;
    p0.chip = chip;
    const PortEnd* far = fab.farEnd(p0);
    return far && !far->adapter ? far : nullptr;
}

std::vector<uint8_t> linkRecord(const Fabric& fab, const Cec& cec, const Adapter& a, uint32_t presentMask)
{
    std::vector<uint8_t> r(LINK_RECORD, 0);
    wire::put32be(&r[0], devNumber(a.chip));
    wire::put32be(&r[4], uint32_t(a.chip));
    uint64_t mac0status = 0, mac1status = 0;
    uint32_t link0 = NOT_TIMING, link1 = NOT_TIMING;
    if (const PortEnd* far = switchEnd(fab, cec, a.chip)) {
        // The port goes above the 32-bit word, so it is widened before the shift: port 5 puts 0xA
        // in the upper half.
        mac0status = switchWord(fab, far->frame, far->cage, far->chip) | uint64_t(far->port & 7) << 33;
        link0 = 0;
    }
    // Port 1 reaches the partner adapter on the board when it is there.
    const int partner = a.chip ^ 1;
    // Chips pair as 0-1, 2-3, 4-5 and 6-7. A partner that is absent or not functional leaves
    // status 0 and link 1 at NOT_TIMING.
    for (const Adapter& o : cec.adapters)
        if (o.chip == partner && o.functional && (presentMask >> partner & 1)) {
            mac1status = adapterWord(cec.frame, cec.cage, partner) | uint64_t(1) << 33;
            link1 = 0;
        }
    // Record layout: device 0, chip 4, MAC 0 words 8/16, status 24; MAC 1
    // words 32/40, status 48; link states 56 and 60; physical id 64.
    wire::put64be(&r[24], mac0status);
    wire::put64be(&r[48], mac1status);
    wire::put32be(&r[56], link0);
    wire::put32be(&r[60], link1);
    return r;
}

}  // namespace cecmodel

namespace {

// Present and functional masks at 8 and 12, then the records of the
// functional adapters that are present.
bool linkInfo(PalSim& sim, const Request& rq, Packet& reply)
{
    auto& r = reply.payload = cspHead(rq);
    r.resize(16, 0);
    const cecmodel::CecRun& run = cecmodel::run(sim.state(), *rq.cec);
    std::vector<Adapter> ads;
    for (const Adapter& a : rq.cec->adapters)
        if (cecmodel::present(run, a.chip)) ads.push_back(a);
    // Description order may differ from chip order; sorting puts the records in the order of their
    // mask bits, from the high end.
    std::sort(ads.begin(), ads.end(), [](const Adapter& a, const Adapter& b) { return a.chip < b.chip; });
    uint32_t present = 0, functional = 0;
    for (const auto& a : ads) {
        present |= cecmodel::adapterBit(unsigned(a.chip));
        if (a.functional) functional |= cecmodel::adapterBit(unsigned(a.chip));
    }
    wire::put32be(&r[8], present);
    wire::put32be(&r[12], functional);
    for (const auto& a : ads)
        if (a.functional) {
            auto rec = cecmodel::linkRecord(sim.fabric(), *rq.cec, a, run.present);
            // Two functional adapters give 16 + 2 * 72 = 160 bytes.
            r.insert(r.end(), rec.begin(), rec.end());
        }
    return true;
}

// stateInfo at 16, adapter-ready mask at 20-23: the functional adapters
// that are present.
bool sysInfo(PalSim& sim, const Request& rq, Packet& reply)
{
    auto& r = reply.payload = cspHead(rq);
    r.resize(24, 0);
    const cecmodel::CecRun& run = cecmodel::run(sim.state(), *rq.cec);
    r[16] = run.sysInfo;
    uint32_t ready = 0;
    // The same test as linkInfo's functional mask, so the two replies agree.
    for (const auto& a : rq.cec->adapters)
        if (a.functional && cecmodel::present(run, a.chip)) ready |= cecmodel::adapterBit(unsigned(a.chip));
    wire::put32be(&r[20], ready);
    return true;
}

}  // namespace

void installCecHandlers(PalSim& sim)
{
    sim.onCsp(1, 7, 0x18, linkInfo);
    sim.onCsp(1, 1, 0x50, sysInfo);
    cecmodel::installTableHandlers(sim);
    cecmodel::installScomHandlers(sim);
    switchdiag::installVerifyHandler(sim);
}

}  // namespace palsim
