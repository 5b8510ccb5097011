#ifndef DIAGS_H
#define DIAGS_H

// The link tests and the hardware routines they share. Every member runs on
// the DIAGS thread; one object, `newDiags`, made by the dispatcher.

#include <sys/time.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "DCA_MSGs.h"
#include "HwWire.h"
#include "DeviceDB.h"
#include "DiagDefs.h"
#include "PktLib.h"

class MSG;

// The fixed waits of the tests go through here, so that tests can shorten
// them; the default waits the given seconds on queue DIAGS for the daemon's
// exit, and is true when the exit message ended it (the message is taken).
void setDiagSleep(std::function<void(unsigned)> fn);
bool diagSleep(unsigned seconds);

// Trace records of the subsystem; `fn` is the entity. Tests may capture the
// texts.
void diagTrace(const char* fn, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void diagSetSubject(const loc_id_t& loc, int port);
void diagCaptureStart();
std::string diagCaptured();
void diagCaptureStop();

// 64-bit FRU location of a serviceable event.
struct FRU_loc_id_t {
    unsigned port = 0, chip = 0, card = 0, type = 0, cage_type = 0, cage = 0, frame = 0;
    unsigned plane = 0, network = 0;
    uint64_t value() const
    {
        return uint64_t(port & 0xF) | uint64_t(chip & 0xF) << 4 | uint64_t(card & 0xF) << 8 |
               uint64_t(type & 0xF) << 12 | uint64_t(cage_type & 0xF) << 16 | uint64_t(cage & 0xFF) << 20 |
               uint64_t(frame & 0xFFF) << 28;
    }
};
enum deviceType { ADAPTER = 2, SWITCH = 3, RISER_DEV = 4 };
enum cageType { SWITCH_CG = 0, CEC_CG = 1, BPA_CG = 2 };

// The FRU location of a link end of link verify and line continuity.
FRU_loc_id_t endFru(const loc_id_t& l, int port);

bool isSwitchLoc(const loc_id_t& l);
// Empty: an adapter with nothing but its type, or an all-zero word.
bool isEmptyLoc(const loc_id_t& l);

// The wrap record: what wrap testing changed, kept between its requests.
struct WrapRecord {
    loc_id_t side1_locid, side2_locid;
    uint32_t side1_port = 0, side2_port = 0;
    uint32_t side1_before_reg44 = 0, side2_before_reg44 = 0;
    uint32_t side1_before_reg92 = 0, side2_before_reg92 = 0;
    uint32_t side1_saved = 0, side2_saved = 0;
    uint32_t side1_restored = 0;
    int32_t side1_port_status = 0, side2_port_status = 0;
    int32_t SMA_port_status = 0;
};
extern WrapRecord wrapRec;

class Diags {
public:
    loc_id_t locid;
    timeval timestamp{};

    // Tests.
    int linkVerifyTest(loc_id_t& loc1, int port1, loc_id_t& loc2, int port2);
    int linkVerifyInitPhase(loc_id_t& loc1, int port1, loc_id_t& loc2, int port2);
    int linkVerifyExecPhase(loc_id_t& loc1, int port1, loc_id_t& loc2, int port2);
    int linkVerifyCleanupPhase(loc_id_t& loc1, int port1, loc_id_t& loc2, int port2);

    int lineContinTest(loc_id_t& loc_id1, int port1, loc_id_t& loc_id2, int port2);
    int lineContinInitPhase(loc_id_t& loc_id1, int port1, loc_id_t& loc_id2, int port2);
    int lineContinExecPhase(loc_id_t& loc_id1, int port1, loc_id_t& loc_id2, int port2);
    int lineContinCleanupPhase(loc_id_t& loc_id1, int port1, loc_id_t& loc_id2, int port2);
    int runLineContinuity(loc_id_t& loc_id1, int port1, loc_id_t& loc_id2, int port2);

    int wrapTestInitPhase(loc_id_t& loc, unsigned port);
    int wrapTest(loc_id_t& loc, int port);
    int wrapTestExecPhase(loc_id_t& loc, int port);
    int wrapTestFromAdapter(loc_id_t& loc, int port);
    int wrapTestCleanupPhase(loc_id_t& loc, unsigned port);
    int disableBroadcast(loc_id_t& loc, int port);
    int enableBroadcast(loc_id_t& loc, int port);

    int wrapTestFromChip(loc_id_t& loc, int port);
    int resetChipPort(loc_id_t& loc, int port);

    // Building blocks.
    int checkBIST(loc_id_t& loc);
    int checkFECR(loc_id_t& loc);
    int testLinkSync(loc_id_t& loc, int port);
    int queryRiserType(loc_id_t& loc, int port);
    int setDiagState(loc_id_t& loc, int port);
    int resetDiagState(loc_id_t& loc, int port);
    int resetLinkSync(loc_id_t& loc, int port);
    int getExtSoftwareData(loc_id_t& loc, int port, unsigned char* elaData);

    // Building blocks that no path of the system calls.
    // The riser self-test of the port's riser slot: 0 good signature, 10
    // bad signature or failed reply, 7, -1 for a port without a riser slot.
    int readRiserBIST(loc_id_t& loc, int port);
    // Traces what register 0x31 says is seated on the port: 0, 7, 8.
    int testRiserSeating(loc_id_t& loc, int port);
    // The far end of the port as the chips announce it: 0 (a wrap plug
    // leaves nbr and nport as given), -1 nothing announced or no port of
    // the neighbour points back, 7, 8.
    int getNeighLocId(loc_id_t& loc, int port, loc_id_t& nbr, int& nport);
    // Opens, reads and traces the link data test record of a service
    // processor's table file: 0, -1 after three bad return codes, 7, 99
    // when the daemon is exiting.
    int getSMAfile(loc_id_t& loc, int port, unsigned fileID);
    // Closes a table file 0xE0000000-0xE0000007: 0, -1 an invalid id or
    // three refusals, 7, 99 when the daemon is exiting.
    int closeTable(loc_id_t& loc, int port, unsigned fileID);
    // The port's link enable (0x8000 >> port in 0x1F) and full disable
    // (0x80000000 >> port in 0x20), as the link checks read them: 0, 7, 8,
    // 9.
    int enablePort(loc_id_t& loc, int port);
    int disablePort(loc_id_t& loc, int port);
    // The frame's power controller blinks, or stops blinking, the cage's
    // LED: 0, -1 not built, 7 another reply.
    int flashLED(loc_id_t& loc, int port);
    int stopFlashLED(loc_id_t& loc, int port);

    // The hardware steps. A read fills `vals` with the chip's {address,
    // value} list; 0, 7 (another message, or not from this console), 8 (not
    // built, or the reply failed or expired). A write answers 0, 7, or
    // `notBuilt` (not built, or the reply failed or expired).
    int jtagRead(const loc_id_t& loc, const std::vector<unsigned>& addrs, std::vector<zrk_register_t>& vals,
                 const char* fn);
    int jtagWrite(const loc_id_t& loc, const std::vector<zrk_register_t>& regs, const char* fn,
                  int notBuilt = JTAGWRITE_FAILED);
    // Waits for the next reply; 0 with `m` when it has type `want` and comes
    // from this console, else 7 (the message is deleted).
    int awaitReply(uint8_t want, MSG*& m, const char* fn, const char* what);
    // The request step of the riser checks: the port's riser slot in
    // `slot`, the request `send` builds for it (`what` names the builder in
    // the trace, `slotTrace` is traced with the slot when given) and its
    // reply of type `want`. 0 with the reply in `m`, which the caller
    // deletes; -1 for a port without a riser slot, 10 when the request is
    // not built, 7 for another message or the exit.
    int riserRequest(loc_id_t& loc, int port, const char* fn, const char* what, const char* slotTrace, uint8_t want,
                     const std::function<int(int slot)>& send, int& slot, MSG*& m);
    // The adapter's link data verify: 0 with the reply's `returncode` in
    // `replyRc` and its service-processor bytes in `sp` (fewer than 88 when
    // the reply carries no result), 7 or 8.
    int verifyLinkData(const loc_id_t& loc, unsigned char mask, unsigned char port, const unsigned char* route,
                       std::vector<uint8_t>& sp, int& replyRc, const char* fn);

    // One serviceable event with the register block of (`regLoc`, `regPort`).
    void microcodeEvent(uint16_t id, const char* label, uint64_t fru, loc_id_t& regLoc, int regPort,
                        const char* text);

    // A fixed wait of a test; none once the daemon stops.
    void pause(unsigned seconds)
    {
        if (!exitSeen && diagSleep(seconds)) exitSeen = true;
    }

    // Set once TK_TKREXIT was taken during a hardware step: every later read
    // fails at once, a write that gives back what the test changed is queued
    // for the exit road without a wait, and the dispatcher ends the task.
    bool exitSeen = false;
};

// A value of the chip's list by register number; `dflt` when absent.
uint32_t regValue(const std::vector<zrk_register_t>& vals, uint32_t addr, uint32_t dflt = 0);

// Placeholders that no path calls: fixed values.
std::string getEntityID();
std::string application_name();
std::string get_kavu_name();
uint64_t getSwitchTOD();
uint64_t getBPATimeStamp();
int retrieveVPD();

// The subsystem's own trace and summary files, "/var/lumo/log/TKR_Diag.log"
// and "/var/lumo/log/DiagSummary.log" (under LUMO_ROOT). Nothing in the
// system opens them, so a running daemon writes neither; traceIt and
// summarizeIt write nothing while their file is closed.
// Opens for appending; from DIAG_FILE_LIMIT bytes on, turns the file over
// to "<name>.old" first. 0, or -1 when it cannot be opened.
int openDiagTrFile();
// Below the limit appends a line of 63 '='; from the limit on turns the
// file over and starts it with that line and a "trimmed" line. 0 or -1.
int trimDiagTrFile();
void traceIt(const char* text);
// Always turns an existing file over and starts anew. 0 or -1.
int openSummaryFile();
int trimSummaryFile();
void summarizeIt(const char* text);
// Tests: closes both files.
void closeDiagFiles();
constexpr long DIAG_FILE_LIMIT = 200000;

extern Diags* newDiags;
extern PktLib diagpkt;
extern DeviceDB diagDB;

#endif
