#include "MSG.h"

#include <cstring>

#include "MsgDump.h"
#include "MsgPool.h"

MSG::MSG() { std::memset(payload, 0, sizeof payload); }

MSG::~MSG() = default;

void* MSG::operator new(size_t size)
{
    if (msgpool::BYPASSED) return ::operator new(size);
    // Every message class rounds to the block size of the first one made
    // (MsgPool.h), so one warm list serves them all.
    static const bool warmed = (msgpool::warm(size, msgpool::WARM), true);
    (void)warmed;
    return msgpool::take(size);
}

void MSG::operator delete(void* p, size_t size)
{
    if (msgpool::BYPASSED)
        ::operator delete(p);
    else
        msgpool::give(p, size);
}

void MSG::Decode() {}

uint32_t MSG::ParkWord() const { return 0; }

void MSG::Remade(uint32_t) {}

const std::string& MSG::typeText(unsigned msgtype)
{
    return MSG_TYPE_STRINGS[msgtype < MAX_MSG_TYPES ? msgtype : 0];
}

const std::string& MSG::qidText(unsigned id) { return QID_STRINGS[id < 9 ? id : 9]; }

unsigned int MSG::ChipToDev(unsigned int chip)
{
    static const unsigned int pos[8] = {2, 3, 6, 7, 8, 9, 12, 13};
    return chip < 8 ? pos[chip] : 0;
}

std::string MSG::textAt(size_t offset, size_t end) const
{
    if (end > PAYLOAD_SIZE) end = PAYLOAD_SIZE;
    if (offset >= end) return std::string();
    const uint8_t* p = payload + offset;
    const void* nul = std::memchr(p, 0, end - offset);
    size_t n = nul ? size_t(static_cast<const uint8_t*>(nul) - p) : end - offset;
    return std::string(reinterpret_cast<const char*>(p), n);
}

void MSG::fieldsAt(std::ostream& os, size_t offset, const char* format,
                   const char* const names[]) const
{
    if (offset > PAYLOAD_SIZE) offset = PAYLOAD_SIZE;
    dumpfields(os, payload + offset, format, names, PAYLOAD_SIZE - offset);
}

void MSG::statusLine(std::ostream& os, const std::string& text)
{
    os << text << " : --------------------------------------------" << "\n";
}

HW_MSG::HW_MSG() = default;
HW_MSG::~HW_MSG() = default;

EXT_MSG::EXT_MSG() = default;
EXT_MSG::~EXT_MSG() = default;

BPA_MSG::BPA_MSG() = default;
BPA_MSG::~BPA_MSG() = default;

// Family rules only ever set a failure, and only on a message without one:
// an earlier code (an expiry, no vport, a refusal, a decode error) is
// neither cleared nor replaced, since a request that never got its reply
// still holds its own command bytes where the status would be.
void BPA_MSG::Decode()
{
    if (returncode == 0 && bpa.cmd != 0) returncode = MSG_REMOTE_ERR_BPA;
}

DCA_MSG::DCA_MSG() { dca.cmd = BPA_DCA_PASSTHRU; }
DCA_MSG::~DCA_MSG() = default;

void DCA_MSG::Decode()
{
    // Byte 11 carries no error: the controller leaves it set in good replies.
    if (returncode == 0 && (dca.status[1] != 0 || dca.status[2] != 0 || dca.status[3] != 0))
        returncode = MSG_REMOTE_ERR_DCA;
}

CSP_MSG::CSP_MSG() { csp.funcid = 0x80; }
CSP_MSG::~CSP_MSG() = default;

void CSP_MSG::Decode()
{
    if (returncode == 0 && csp.status != 0) returncode = MSG_REMOTE_ERR_CSP;
}

CSP2_MSG::CSP2_MSG() { csp.funcid = 0x80; }
CSP2_MSG::~CSP2_MSG() = default;

void CSP2_MSG::Decode()
{
    if (returncode == 0 && csp.status != 0) returncode = MSG_REMOTE_ERR_CSP;
}

namespace {

// Big-endian bytes of a peer's number to the host's order, in place.
void beToHost16(uint8_t* p)
{
    uint16_t v = wire::get16be(p);
    std::memcpy(p, &v, 2);
}
void beToHost32(uint8_t* p)
{
    uint32_t v = wire::get32be(p);
    std::memcpy(p, &v, 4);
}
void beToHost64(uint8_t* p)
{
    uint64_t v = wire::get64be(p);
    std::memcpy(p, &v, 8);
}

}  // namespace

DCA_ASYNC_MSG::DCA_ASYNC_MSG() = default;
DCA_ASYNC_MSG::~DCA_ASYNC_MSG() = default;

void DCA_ASYNC_MSG::Decode() { beToHost16(attn.seqno); }

BPA_ASYNC_MSG::BPA_ASYNC_MSG() = default;
BPA_ASYNC_MSG::~BPA_ASYNC_MSG() = default;

void BPA_ASYNC_MSG::Decode() {}

CSP_ASYNC_MSG::CSP_ASYNC_MSG()
{
    attn.funcid = 0x80;
    attn.status = 8;
    attn.type = 5;
    attn.event = 8;
    attn.selectmode = 1;
}
CSP_ASYNC_MSG::~CSP_ASYNC_MSG() = default;

void CSP_ASYNC_MSG::Decode()
{
    beToHost32(attn.smaid);
    beToHost32(attn.prdchip);
    beToHost32(attn.prdsig);
    beToHost32(attn.fileid);
    beToHost64(attn.tod);
    beToHost16(attn.seqnum);
}

uint64_t membits::huge2(uint64_t& v)
{
    uint8_t b[8];
    std::memcpy(b, &v, 8);
    for (int i = 0; i < 4; ++i) swapc(b[i], b[7 - i]);
    std::memcpy(&v, b, 8);
    return v;
}

uint32_t membits::int2(uint32_t& v)
{
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    swapc(b[0], b[3]);
    swapc(b[1], b[2]);
    std::memcpy(&v, b, 4);
    return v;
}

uint16_t membits::ushort2(uint16_t& v)
{
    v = uint16_t((v >> 8) | (v << 8));
    return v;
}

uint64_t membits::huge2()
{
    for (int i = 0; i < 4; ++i) swapc(c[i], c[7 - i]);
    uint64_t v;
    std::memcpy(&v, c, 8);
    return v;
}

uint32_t membits::int2()
{
    swapc(c[0], c[3]);
    swapc(c[1], c[2]);
    uint32_t v;
    std::memcpy(&v, c, 4);
    return v;
}

uint16_t membits::ushort2()
{
    swapc(c[0], c[1]);
    uint16_t v;
    std::memcpy(&v, c, 2);
    return v;
}

void membits::swapc(uint8_t& a, uint8_t& b)
{
    uint8_t t = a;
    a = b;
    b = t;
}

int countbits(unsigned int mask)
{
    int n = 0;
    for (unsigned int m = mask & 0xFF; m != 0; m &= m - 1) ++n;
    return n;
}
