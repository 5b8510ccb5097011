// A route parity error in one adapter: "cec NAME parity chip=C table=T
// index=I [seq=N]" spoils one bit of entry I of subtable T in the adapter's
// own route table (0x8005), leaves the index where the service processor's
// analysis reads it (SCOM 0x28830, bits 63-54) and pushes the adapter's
// recoverable error event with the subtable's parity signature.
#include "CecModel.h"
#include "SimInternal.h"

namespace palsim {

namespace routeparity {

namespace {

constexpr uint32_t ADAPTER_ROUTES = 0x8005;
constexpr size_t REGION = 0x8000;          // one adapter's route table
constexpr size_t SUBTABLE = 8192;          // 1024 entries of 8 bytes
constexpr uint32_t PARITY_INDEX = 0x28830;
constexpr int INDEX_SHIFT = 54;
constexpr uint32_t PARITY_SIG = 0x00600024;   // + subtable
constexpr uint8_t ALERT_ERROR = 3;

// The adapter id of the event: 0x70 + the chip's device number.
uint32_t smaId(int chip)
{
    static const uint32_t dev[8] = {2, 3, 6, 7, 8, 9, 12, 13};
    return 0x70 + dev[chip];
}

}  // namespace

std::string command(PalSim& sim, const Cec& cec, Args& a)
{
    long chip, sub, index;
    if (!a.num("chip", chip, 0, 7) || !a.num("table", sub, 0, 3) || !a.num("index", index, 0, 1023))
        return "error cec NAME parity chip=C table=0-3 index=0-1023 [seq=N]: " + a.error;
    bool known = false;
    for (const Adapter& ad : cec.adapters) known = known || ad.chip == chip;
    if (!known) return "error no adapter " + std::to_string(chip);
    cecmodel::CecRun& r = cecmodel::run(sim.state(), cec);
    cecmodel::Table& t = cecmodel::table(r, cec, ADAPTER_ROUTES);
    t.data[size_t(chip) * REGION + size_t(sub) * SUBTABLE + 8 * size_t(index) + 7] ^= 1;
    r.scom[{int(chip), PARITY_INDEX}] = uint64_t(index) << INDEX_SHIFT;
    std::vector<std::string> ev = {"csp", "cec=" + cec.name, "alert=" + std::to_string(ALERT_ERROR), "event=4",
                                   "info=0x0F", "smaid=" + std::to_string(smaId(int(chip))),
                                   "prdsig=" + std::to_string(PARITY_SIG + uint32_t(sub))};
    if (a.has("seq")) ev.push_back("seq=" + a.kv["seq"]);
    return sim.asyncEvent(ev);
}

}  // namespace routeparity

}  // namespace palsim
