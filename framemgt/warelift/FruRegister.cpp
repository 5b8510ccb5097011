// The FRU register operations of the BPC command set: command 0x78 with its
// sub-commands, the DSP register command 0xad, the retry and settle rules,
// and the bit polls.
#include <algorithm>
#include <cstring>
#include <vector>

#include "FrameErrors.h"
#include "Fru.h"
#include "HwServrComm.h"
#include "UcodeMain.h"

namespace {

// Builds register commands as byte vectors, sends them with retries and hands back the reply data.
// One reply at a time is held in the HwServrComm payload: send and sendWithRetries leave it there,
// and the register methods copy what they need and then release it. The bit polls are built on
// bitToRegister and the FrameClock.
constexpr uint8_t CMD_REG = 0x78;
constexpr uint8_t CMD_DSP = 0xad;
constexpr int TRIES = 3;
constexpr long RETRY_WAIT_MS = 600;
constexpr long BIT_SETTLE_MS = 1000;
constexpr uint8_t SUB_FILL = 0xff;

}  // namespace

// A zero rc without a reply becomes HSC_BAD_REPLY, so after a 0 reply() is not null. The caller
// must call release(), after a failure too.
int Fru::send(uint32_t vport, uint8_t cage, const uint8_t* cmd, uint16_t len)
{
    int rc = 0;
    unsigned char* r =
        hwsrvr_comm->retriveBpaPassThruCmd(&rc, vport, cage, true, const_cast<unsigned char*>(cmd), len);
    if (rc == 0 && r == nullptr) rc = HSC_BAD_REPLY;
    return rc;
}

void Fru::release() { hwsrvr_comm->deletePayload(); }

// The payload carries two bytes beyond the data, so a length of 11 means 9 data bytes; 2 or less
// gives 0.
int Fru::replyData() const
{
    if (hwsrvr_comm->payload == nullptr) return 0;
    int n = int(hwsrvr_comm->payload_length) - 2;
    return n > 0 ? n : 0;
}

const uint8_t* Fru::reply() const { return hwsrvr_comm->payload; }

// Drops a failed try's reply before sending again, but leaves the last one held for the caller.
// The wait follows every failure, the third included.
int Fru::sendWithRetries(uint8_t cage, const uint8_t* cmd, uint16_t len)
{
    int rc = 0;
    for (int t = 0; t < TRIES; ++t) {
        if (t > 0) release();
        rc = send(bpa_port, cage, cmd, len);
        if (rc == 0) break;
        sleepMs(RETRY_WAIT_MS);
    }
    return rc;
}

// The low four bits of sub choose the layout. An address above 16 bits needs a page byte, so 3
// becomes 6 and 4 becomes 7: reading 2 bytes at 0x012345 ends in 06 23 45 02 01.
int Fru::bytesToFromRegister(uint8_t sub, uint32_t addr, uint8_t* data, uint16_t len)
{
    uint8_t page = uint8_t(addr >> 16);
    if (page != 0 && ((sub & 0x0f) == 3 || (sub & 0x0f) == 4)) sub = uint8_t(sub + 3);
    std::vector<uint8_t> cmd = {CMD_REG, 0x00, fru_port_addr, sub, uint8_t(addr >> 8), uint8_t(addr), 0};
    switch (sub & 0x0f) {
    case 1:
    case 2:
    case 4:
        if (data) cmd.insert(cmd.end(), data, data + len);
        break;
    case 5:
        cmd[6] = uint8_t(len);
        if (data) cmd.insert(cmd.end(), data, data + len);
        break;
    case 6:
        cmd[6] = uint8_t(len);
        cmd.push_back(page);
        break;
    case 7:
        cmd[6] = uint8_t(len);
        cmd.push_back(page);
        if (data) cmd.insert(cmd.end(), data, data + len);
        break;
    default:   // 3, and the layouts no tool uses
        cmd[6] = uint8_t(len);
        break;
    }
    if (cmd.size() > HS_MAX_PAYLOAD) return -1;
    int rc = sendWithRetries(cage_id, cmd.data(), uint16_t(cmd.size()));
    // On success data receives the reply even for a write, so callers must pass a buffer that may
    // change. Bytes past a short reply keep their value; with no data at all only the first is
    // zeroed.
    if (rc == 0 && data != nullptr && len > 0) {
        int n = std::min<int>(len, replyData());
        if (n > 0)
            std::memcpy(data, reply(), size_t(n));
        else
            data[0] = 0;
    }
    release();
    return rc;
}

// Some sub-commands take the mask as it is, 0x02 and 0x12 its inverse: 0x08 goes out as 0xf7. An
// unknown sub returns ERR_BIT_OP before anything is sent.
int Fru::bitToRegister(uint8_t sub, uint32_t addr, uint8_t mask, bool* result)
{
    std::vector<uint8_t> cmd = {CMD_REG, 0x00, fru_port_addr, sub, uint8_t(addr >> 8), uint8_t(addr), 0x01};
    switch (sub) {
    case 0x01:
    case 0x05:
    case 0x11:
    case 0x15: cmd.push_back(mask); break;
    case 0x02:
    case 0x12: cmd.push_back(uint8_t(~mask)); break;
    case 0x03:
    case 0x13: break;
    case 0x06:
    case 0x16: cmd.push_back(uint8_t(addr >> 16)); break;
    default: return ERR_BIT_OP;
    }
    int rc = sendWithRetries(cage_id, cmd.data(), uint16_t(cmd.size()));
    if (rc == 0 && result != nullptr) {
        if (replyData() <= 0)
            rc = ERR_BIT_NO_DATA;
        else
            *result = (reply()[0] & mask) != 0;
    }
    release();
    // Applies to reads and failures too, so each poll in waitForBitToClear takes at least a
    // second.
    sleepMs(BIT_SETTLE_MS);
    if (rc != 0)
        FRU_TRACE(1, "Fru::bitToRegister: vp=0x%x. reg-addr=0x%x, reg-mask=0x%x, page=0x%x. rc=0x%x", bpa_port,
                  addr, unsigned(mask), unsigned((addr >> 16) & 0xff), unsigned(rc));
    return rc;
}

int Fru::writeToRegister(uint8_t sub, uint32_t addr, const uint8_t* data, uint16_t len)
{
    if (len == 0xffff) return -1;
    std::vector<uint8_t> cmd = {CMD_REG, 0x00, fru_port_addr, sub, uint8_t(addr >> 8), uint8_t(addr), 0x00};
    uint8_t page = uint8_t(addr >> 16);
    if (page != 0) {
        cmd[3] = uint8_t(sub + 3);
        cmd[6] = uint8_t(8 + len);
        cmd.push_back(page);
    }
    if (data) cmd.insert(cmd.end(), data, data + len);
    if (cmd.size() > HS_MAX_PAYLOAD) return -1;
    int rc = sendWithRetries(cage_id, cmd.data(), uint16_t(cmd.size()));
    release();
    return rc;
}

int Fru::writeToDspRegister(const uint8_t* data, uint16_t len)
{
    if (len == 0xffff) return -1;
    std::vector<uint8_t> cmd = {CMD_DSP, 0x00, cage_id, fru_id};
    if (data) cmd.insert(cmd.end(), data, data + len);
    if (cmd.size() > HS_MAX_PAYLOAD) return -1;
    int rc = sendWithRetries(cage_id, cmd.data(), uint16_t(cmd.size()));
    release();
    return rc;
}

// Returns true if the bit still counts as set when time runs out. A failed read keeps the last
// known state, which starts as set. The read comes before the time check, so a bit that clears in
// the last poll is still a success.
bool Fru::waitForBitToClear(uint32_t addr, uint8_t mask, long timeout, long interval)
{
    timeval start{};
    clock->now(start);
    bool set = true;
    for (;;) {
        sleepMs(interval);
        bool bit = set;
        if (bitToRegister(0x13, addr, mask, &bit) == 0) set = bit;
        if (isTimeout(start, timeout)) return set;
        if (!set) return false;
    }
}

namespace {

// Whole milliseconds since `start`; false when the clock cannot be read or
// stands before the start.
bool elapsedMs(FrameClock& clock, const timeval& start, long& ms)
{
    timeval now{};
    if (!clock.now(now)) return false;
    if (now.tv_sec < start.tv_sec || (now.tv_sec == start.tv_sec && now.tv_usec < start.tv_usec)) return false;
    long sec = long(now.tv_sec - start.tv_sec);
    long usec = long(now.tv_usec) - long(start.tv_usec);
    // Borrows a second: from 10.9 s to 12.1 s the parts are 2 and -800000, which become 1 and
    // 200000, or 1200 ms.
    if (usec < 0) {
        --sec;
        usec += 1000000;
    }
    ms = sec * 1000 + usec / 1000;
    return true;
}

}  // namespace

long Fru::dNow(const timeval& start)
{
    long ms = 0;
    return elapsedMs(*clock, start, ms) ? ms : 0;
}

// An unusable clock counts as a timeout, so that a poll loop cannot run forever.
bool Fru::isTimeout(const timeval& start, long timeout)
{
    long ms = 0;
    return !elapsedMs(*clock, start, ms) || ms > timeout;
}

void Fru::clearSectorBuffer(uint32_t reg, uint16_t mask, uint32_t addr)
{
    bitToRegister(0x01, reg, uint8_t(mask), nullptr);
    if (!waitForBitToClear(reg, uint8_t(mask), 8000, 500)) return;
    // The FRU did not clear its buffer itself: fill it directly.
    auto fill = [&](uint8_t port, uint32_t a, uint16_t count) {
        uint8_t cmd[] = {CMD_REG, 0x00, port, SUB_FILL, uint8_t(a >> 8), uint8_t(a), uint8_t(count >> 8),
                         uint8_t(count)};
        sendWithRetries(BPA_CAGE, cmd, sizeof cmd);
        release();
    };
    if (sub_type == SUB_BPC) {
        fill(0x00, addr, 0x8000);
        return;
    }
    // Each step covers 0x400, so 32 steps fill 0x8000 and 16 steps fill 0x4000, starting at addr.
    int steps = sub_type == SUB_CAGE ? 32 : 16;
    for (int i = 0; i < steps; ++i) fill(fru_port_addr, addr + uint32_t(i) * 0x400, 0x0400);
}
