#ifndef PALSIM_CEC_MODEL_H
#define PALSIM_CEC_MODEL_H

// The CEC model behind a service processor: its state bits, which adapters
// are present, the adapters' link information (following the cables of the
// description, so the daemon sees the same switch ports the switch-chip
// model reports for the adapters), the service processor's tables and
// download window, and the adapters' SCOM registers.
//
// What the description says is the start; what changes lives in the CEC's
// run-time record (SimState::model<CecRuns>("cec")). Files: CecModel.cpp
// (state, link information, events), CecTables.cpp (tables and window),
// CecScom.cpp (SCOM registers), CecControl.cpp (control commands). Every
// function here runs under the server's lock, as handlers and control
// commands do.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Fabric.h"
#include "SimState.h"

namespace palsim {

class PalSim;

namespace cecmodel {

using Clock = std::chrono::steady_clock;

constexpr size_t LINK_RECORD = 72;

// Service-processor state bits (system information byte 16).
constexpr uint8_t SYS_ADAPTERS_READY = 0x80;
constexpr uint8_t SYS_PAST_WINDOW = 0x40;
constexpr uint8_t SYS_TABLE_ACCESS = 0x20;
constexpr uint8_t SYS_BOOTING = SYS_ADAPTERS_READY | SYS_TABLE_ACCESS;
constexpr uint8_t SYS_LOCKED = SYS_ADAPTERS_READY | SYS_PAST_WINDOW;
constexpr uint8_t SYS_STARTED = SYS_BOOTING | SYS_PAST_WINDOW;

// Statuses of table and window requests.
constexpr uint8_t STATUS_NO_WINDOW = 17;       // a write outside a granted window
constexpr uint8_t STATUS_IN_WINDOW = 18;       // the window is open already
constexpr uint8_t STATUS_WINDOW_REFUSED = 5;   // a refused window (unless the test says)

// Service-processor events (alert byte).
constexpr uint8_t EV_SMA_CONFIGURED = 1;
constexpr uint8_t EV_DOWNLOAD_BEGIN = 5;
constexpr uint8_t EV_DOWNLOAD_END = 6;
constexpr uint8_t EV_IPL_READY = 7;
constexpr uint8_t EV_PREDOWNLOAD = 8;

// Link-timing SCOM register: high 32 bits below 0x1000000 when timed.
constexpr uint32_t SCOM_LINK_TIMING = 0x24030;

// The adapter's SCOM device number, and its bit in the present, functional
// and ready masks (counted from the most significant bit); the chip of a
// device number, or -1.
uint32_t devNumber(int chip);
uint32_t adapterBit(unsigned chip);
int chipOfDev(uint32_t dev);

// The switch port at the far end of the adapter's port-0 cable, or null
// (no cable, a missing one, or one to another adapter).
const PortEnd* switchEnd(const Fabric& fab, const Cec& cec, int chip);

// One functional adapter's 72-byte link record; the partner shows when it
// is functional and present (bit 1 << chip of presentMask).
std::vector<uint8_t> linkRecord(const Fabric& fab, const Cec& cec, const Adapter& a, uint32_t presentMask = 0xFF);

// A table file: committed contents, and the region a write-open holds
// until its committing close.
struct Table {
    std::vector<uint8_t> data;
    bool writeOpen = false;
    uint32_t offset = 0;
    uint8_t flag = 0;
    std::vector<uint8_t> pending;
    unsigned commits = 0;
    uint64_t written = 0;   // table bytes of every accepted write
};

struct Window {
    bool open = false;
    Clock::time_point until;
    unsigned grants = 0, already = 0, refusals = 0, ends = 0, expiries = 0;
};

struct CecRun {
    uint8_t sysInfo = 0;
    uint32_t present = 0;        // 1 << chip
    uint8_t refuse = 0;          // status a begin download gets; 0 grants
    int windowMax = 0;
    Window window;
    std::map<uint32_t, Table> tables;
    std::map<std::pair<int, uint32_t>, uint64_t> scom;   // (chip, address)
    // The service processor's adapter error files: id -> {kind, contents}
    // (CecErrors.cpp).
    std::map<uint32_t, std::pair<uint8_t, std::vector<uint8_t>>> errorFiles;
};

struct CecRuns {
    std::map<std::string, CecRun> cecs;
};

// The CEC's run-time record, made from its description on first use.
CecRun& run(SimState& st, const Cec& cec);
bool present(const CecRun& r, int chip);

// The size of table file `fileid` (0: there is none), and the table made
// (committed contents zero, or the description's) on first use.
size_t tableSize(uint32_t fileid);
Table& table(CecRun& r, const Cec& cec, uint32_t fileid);
// At IPL the adapters load their route and path tables from flash (5, 6
// into 0x8005, 0x8006); not a console's commit.
void iplLoadTables(CecRun& r, const Cec& cec);

// Whether the download window is open at `now`; an expired one closes here.
bool windowOpen(CecRun& r, Clock::time_point now = Clock::now());

// A SCOM register as a read sees it: the last value written, else derived
// from the description and the other adapters (link timing, the TOD master's
// time and id).
uint64_t scomRead(SimState& st, const Cec& cec, int chip, uint32_t addr);

// Moves the model as a service-processor event pushed to the consoles says.
void eventPushed(SimState& st, const Cec& cec, uint8_t alert, uint32_t smaid);
// Pushes the CEC's event (which moves the model); "ok ..." or "error ...".
std::string pushEvent(PalSim& sim, const Cec& cec, uint8_t alert, uint32_t smaid = 0);

// Control commands "cec NAME ..." and "query cec NAME ..." (CecControl.cpp).
std::string command(PalSim& sim, const std::vector<std::string>& args);
std::string query(PalSim& sim, const std::vector<std::string>& args);

void installTableHandlers(PalSim& sim);
void installScomHandlers(PalSim& sim);

}  // namespace cecmodel

struct Args;
struct Request;
struct Packet;
namespace cecerrors {
// The adapter error fields of an `async csp` event (CecErrors.cpp): info=,
// prdchip=, prdsig=, tod=.
void fillAdapterError(Args& a, std::vector<uint8_t>& p);
// Error file ids are 0xE0000000 and above; the table requests of such an id
// are answered here.
constexpr uint32_t FIRST_FILE = 0xE0000000u;
bool fileList(PalSim& sim, const Request& rq, Packet& reply);
bool fileSize(PalSim& sim, const Request& rq, Packet& reply);
bool fileRead(PalSim& sim, const Request& rq, Packet& reply);
bool fileClose(PalSim& sim, const Request& rq, Packet& reply);
// "cec NAME errfile id=I [kind=2] data=HEX" adds a file, "... id=I remove"
// removes it.
std::string command(PalSim& sim, const Cec& cec, Args& a);
}  // namespace cecerrors

namespace routeparity {
// "cec NAME parity chip=C table=T index=I [seq=N]" (RouteParity.cpp).
std::string command(PalSim& sim, const Cec& cec, Args& a);
}  // namespace routeparity

void installCecHandlers(PalSim& sim);

}  // namespace palsim

#endif
