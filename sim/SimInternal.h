#ifndef PALSIM_SIMINTERNAL_H
#define PALSIM_SIMINTERNAL_H

// Helpers shared by the server core and the family handlers: reply
// layouts of the pass-through families and the status codes palsim uses.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "PalSim.h"

namespace palsim {

// BPA completion codes.
constexpr uint8_t BPA_OK = 0x00;
constexpr uint8_t BPA_CAGE_NOT_PRESENT = 0x21;
constexpr uint8_t BPA_FRU_NOT_PRESENT = 0x22;
constexpr uint8_t BPA_ERROR_IN_COMMAND = 0x4A;
// Service-processor status bytes.
constexpr uint8_t CSP_OK = 0x00;
constexpr uint8_t CSP_INVALID_COMMAND = 0x01;
constexpr uint8_t CSP_INVALID_DATA = 0x03;
// A DCA status for a function the board does not know.
constexpr uint8_t DCA_ERROR = 0x01;

constexpr size_t DCA_HEAD = 15;    // request bytes ahead of the DCA data
constexpr size_t CSP_HEAD = 8;     // request bytes ahead of the CSP data

// The leader of an "other" registration list when the fabric names no
// console that is not registered (TEST-NET-1, never a real console).
constexpr uint32_t OTHER_CONSOLE_IP = 0xC0000201;   // 192.0.2.1

enum class FaultKind { Answer, Busy, Status, Fail, Error, Drop, Reply };

// The DCA reply laid out from a request: the BPA status byte (0), then the
// DCA envelope from its cage byte on, so that reply byte k is request byte
// k + 1 (the requester puts the 0x71 back in front). Status bytes 10-13 are
// zero.
std::vector<uint8_t> dcaEcho(const Request& rq);
// Sets the four DCA status bytes (reply bytes 10-13).
void setDcaStatus(std::vector<uint8_t>& reply, uint8_t status);
// Reply offset of DCA data (request offset 15).
constexpr size_t DCA_DATA = 14;

// The first 8 bytes of a CSP request (padded with zeros), status 0.
std::vector<uint8_t> cspHead(const Request& rq);

// A reply as a fault asks for it: busy, a family status, the failure minor
// or an HS_ERROR packet.
void faultReply(const Request& rq, FaultKind kind, uint8_t status, Packet& reply);

// The server's records, shared by the core and the control commands.
struct PalSim::Conn {
    int id = 0;
    int fd = -1;
    bool control = false;
    std::string peer;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    // Replies in `out` whose timing line waits for their bytes to be written.
    std::vector<HW_HDR> unstamped;
    uint32_t consoleIp = 0;
    bool registered = false;
    int regSeq = 0;
    HsRegisterItem regItem;
    uint32_t mask = 0;
};

struct Args;

// Where a fault applies (FaultScope.cpp): options vport= and cage= of the
// fault command; unset, every request of the key.
struct FaultScope {
    long vport = -1;
    int cage = -1;
    // Takes vport= and cage= out of `a`; false with `error` on a bad value.
    bool parse(Args& a, std::string& error);
    bool matches(const HW_HDR& hdr, const std::vector<uint8_t>& payload) const;
};

struct PalSim::Fault {
    std::string key;
    FaultScope scope;
    FaultKind kind = FaultKind::Answer;
    uint8_t status = 0;
    int delayMs = 0;
    long count = -1;   // requests still to affect; -1 without end
    std::vector<uint8_t> data;   // the payload of a Reply fault
};

struct PalSim::Delayed {
    std::chrono::steady_clock::time_point when;
    int conn = 0;
    std::vector<uint8_t> bytes;
    // Its header for the timing, when it is a timed reply.
    bool timed = false;
    HW_HDR hdr;
};

std::vector<uint8_t> encodeRegList(const std::vector<HsRegisterItem>& list);

// A control command's words: positional ones, and key=value settings.
struct Args {
    std::vector<std::string> words;            // positional
    std::map<std::string, std::string> kv;     // key=value
    std::string error;

    bool has(const std::string& k) const { return kv.count(k) != 0; }
    bool num(const std::string& k, long& out, long lo, long hi, int base = 0)
    {
        auto it = kv.find(k);
        if (it == kv.end()) {
            error = "missing " + k + "=";
            return false;
        }
        char* end = nullptr;
        long long v = std::strtoll(it->second.c_str(), &end, base);
        if (it->second.empty() || *end || v < lo || v > hi) {
            error = "bad " + k + " '" + it->second + "'";
            return false;
        }
        out = long(v);
        return true;
    }
    long opt(const std::string& k, long dflt, long lo, long hi)
    {
        long v = dflt;
        if (has(k) && !num(k, v, lo, hi)) return dflt;
        return v;
    }
};

Args parseArgs(const std::vector<std::string>& toks, size_t from);
// Hex digits (0x optional) to bytes; false when malformed.
bool hexData(const std::string& text, std::vector<uint8_t>& out);
std::string hexText(const uint8_t* p, size_t n);

}  // namespace palsim

#endif
