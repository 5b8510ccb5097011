#ifndef UCODE_H
#define UCODE_H

// The controller behind every warelift command: it owns the command's one
// hardware-server client, discovers the frames (pairing the two BPAs of a
// frame by MTMS), lists them and their FRUs, and installs frame microcode,
// noting each install in the last-installed record. One object per command.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Frame.h"
#include "FrameClock.h"

class HwServrComm;

struct FrameMap {
    std::string mtms;
    uint16_t id;
    // Keys with an MTMS match by MTMS whatever their numbers; without one,
    // by a non-zero number.
    bool operator==(const FrameMap& o) const
    {
        if (mtms.empty() || o.mtms.empty()) return id != 0 && o.id != 0 && id == o.id;
        return mtms == o.mtms;
    }
    bool operator<(const FrameMap& o) const { return mtms != o.mtms ? mtms < o.mtms : id < o.id; }
};

class UCode {
public:
    // Makes its own client; throws 1300 or the client's number.
    UCode();
    // Borrows `hws` and waits on `clock` (tests).
    UCode(HwServrComm* hws, FrameClock& clock);
    ~UCode();
    UCode(const UCode&) = delete;
    UCode& operator=(const UCode&) = delete;

    int exploreFrames(const std::string& filter);
    std::string retriveBpaMtms(uint32_t vport, int* rc);
    uint16_t retriveBpaId(uint32_t vport, int* rc);

    std::string listFrames();
    std::string listFrus(const std::string& mtms, int expected);
    std::string listFrus(uint32_t vport, int expected);
    uint32_t queryLevel(const std::string& mtms);
    uint32_t queryLevel(uint32_t vport);

    std::string updateFrame(int version, const std::string& mtms);
    int updateFru(int version, int type, uint32_t port1, uint32_t port2);
    // Rewrites the record with a new entry for `version` last; every older
    // entry of the same version goes. Needs no UCode object.
    static void modifyLastInstallDate(int version, const std::string& info,
                                      FrameClock& clock = FrameClock::real());
    static std::string lastInstalledPath();

    const std::map<FrameMap, Frame>& getFrames() const { return frames; }

private:
    // One BPC command to `vport`, cage 0xff; the reply stays in the client.
    int send(uint32_t vport, const uint8_t* cmd, uint16_t len);
    Frame* findFrame(const std::string& mtms);
    std::string fruLines(Frame& frame, int version, bool positiveOnly);

    std::unique_ptr<HwServrComm> owned;
    HwServrComm* hw_server_comm;
    FrameClock* clock;
    std::map<FrameMap, Frame> frames;
};

// The MTMS text of a BPC in boot mode, read from its registers with the
// four 0x78 commands on one budget of three tries; with `oldLocation` a
// reading of fifteen '0' reads once more from the older place. Empty with
// *rc set on failure.
std::string bootModeMtms(HwServrComm* hws, FrameClock& clock, uint32_t vport, int* rc, bool oldLocation);

// The MTMS text of reply bytes: printable bytes as themselves, others as
// their value in lower-case hex.
std::string mtmsText(const uint8_t* p, int n);

#endif
