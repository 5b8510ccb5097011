#ifndef HWWIRE_H
#define HWWIRE_H

// The packets exchanged with the hardware server and the daemon's transfer
// record. Header-only and free of the daemon, so the simulator and the tools
// speak the same format.
//
// The in-memory records hold host values; their wire images are produced and
// read only through encode/decode, which write little-endian bytes whatever
// the host. Nothing here relies on host struct or bit-field layout, so a
// record is never copied to or from the wire with memcpy.

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <ostream>
#include <string>

#include "LogText.h"

// Byte access in both orders. Little-endian is the hardware server's own
// order; big-endian is the order inside BPA, DCA and CSP payloads.
namespace wire {

inline uint16_t get16le(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get32le(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t get64le(const uint8_t* p) { return uint64_t(get32le(p)) | (uint64_t(get32le(p + 4)) << 32); }
inline void put16le(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put32le(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void put64le(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

inline uint16_t get16be(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t get32be(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t get64be(const uint8_t* p) { return (uint64_t(get32be(p)) << 32) | uint64_t(get32be(p + 4)); }
inline void put16be(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void put32be(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
inline void put64be(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (56 - 8 * i));
}

// Numbers a decoder has already turned to host order in place.
inline uint16_t host16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint32_t host32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint64_t host64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

}  // namespace wire

// Element types carried in loc_id_t::type.
enum dev_type_t { NSB = 0, SMA = 1, ISB = 2, BPA = 3, DCA = 4, CHASSIS = 5, BOARD = 6, RISER = 7 };

// One hardware element. On the wire and in files it is one little-endian
// 32-bit word, from the least significant bit: chip 4, uid 8, frame 12,
// type 4, plane 1, network 3 bits. The bit-fields here only give the field
// widths (assignments truncate as in the word); word()/fromWord() do the
// packing explicitly.
struct loc_id_t {
    uint32_t chip : 4;     // chip on a switch board, adapter number in a CEC
    uint32_t uid : 8;      // cage in the frame
    uint32_t frame : 12;
    uint32_t type : 4;     // dev_type_t
    uint32_t plane : 1;
    uint32_t network : 3;

    loc_id_t() : chip(0), uid(0), frame(0), type(0), plane(0), network(0) {}

    uint32_t word() const
    {
        return uint32_t(chip) | (uint32_t(uid) << 4) | (uint32_t(frame) << 12) |
               (uint32_t(type) << 24) | (uint32_t(plane) << 28) | (uint32_t(network) << 29);
    }
    static loc_id_t fromWord(uint32_t w)
    {
        loc_id_t l;
        l.chip = w & 0xF;
        l.uid = (w >> 4) & 0xFF;
        l.frame = (w >> 12) & 0xFFF;
        l.type = (w >> 24) & 0xF;
        l.plane = (w >> 28) & 0x1;
        l.network = (w >> 29) & 0x7;
        return l;
    }
    void encode(uint8_t* out) const { wire::put32le(out, word()); }
    static loc_id_t decode(const uint8_t* in) { return fromWord(wire::get32le(in)); }

    bool operator==(const loc_id_t& o) const { return word() == o.word(); }
    bool operator!=(const loc_id_t& o) const { return word() != o.word(); }
};

inline uint32_t locWord(const loc_id_t& l) { return l.word(); }
inline loc_id_t locFromWord(uint32_t w) { return loc_id_t::fromWord(w); }
// The send selection, the transport and the vport table treat two locations
// as the same target when frame and cage agree.
inline bool sameFrameCage(const loc_id_t& a, const loc_id_t& b)
{
    return a.frame == b.frame && a.uid == b.uid;
}

// One end of a link: 8 bytes on the wire, location word then port.
struct lnk_id_t {
    static constexpr size_t SIZE = 8;
    loc_id_t loc_id;
    uint32_t port = 0;

    void encode(uint8_t* out) const
    {
        loc_id.encode(out);
        wire::put32le(out + 4, port);
    }
    static lnk_id_t decode(const uint8_t* in)
    {
        lnk_id_t l;
        l.loc_id = loc_id_t::decode(in);
        l.port = wire::get32le(in + 4);
        return l;
    }
};

// Major codes.
constexpr uint8_t HS_QUERY = 0x10;
constexpr uint8_t HS_REGISTER = 0x20;
constexpr uint8_t HS_CSP_PASS_THROUGH = 0x40;
constexpr uint8_t HS_BPA_PASS_THROUGH = 0x80;
constexpr uint8_t HS_ASYNC = 0xA0;
constexpr uint8_t HS_ERROR = 0xB0;

// Minor codes: request r, response r + 1, failure r + 2.
constexpr uint8_t QUERY_BPAS_REQUEST = 0x11, QUERY_BPAS_RESPONSE = 0x12, QUERY_BPAS_FAILURE = 0x13;
constexpr uint8_t QUERY_CSPS_REQUEST = 0x14, QUERY_CSPS_RESPONSE = 0x15, QUERY_CSPS_FAILURE = 0x16;
constexpr uint8_t QUERY_GLOBAL_CSPS_REQUEST = 0x17, QUERY_GLOBAL_CSPS_RESPONSE = 0x18,
                  QUERY_GLOBAL_CSPS_FAILURE = 0x19;
constexpr uint8_t QUERY_GLOBAL_BPAS_REQUEST = 0x1A, QUERY_GLOBAL_BPAS_RESPONSE = 0x1B,
                  QUERY_GLOBAL_BPAS_FAILURE = 0x1C;
// The list of consoles known to the hardware server.
constexpr uint8_t QUERY_KAVUS_REQUEST = 0x26, QUERY_KAVUS_RESPONSE = 0x27, QUERY_KAVUS_FAILURE = 0x28;
constexpr uint8_t REG_TKR_REQUEST = 0x31, REG_TKR_RESPONSE = 0x32, REG_TKR_FAILURE = 0x33;
constexpr uint8_t REG_PALUND_REQUEST = 0x34, REG_PALUND_RESPONSE = 0x35, REG_PALUND_FAILURE = 0x36;
constexpr uint8_t REG_EL_REQUEST = 0x37, REG_EL_RESPONSE = 0x38, REG_EL_FAILURE = 0x39;
constexpr uint8_t REG_MASK_REQUEST = 0x40, REG_MASK_RESPONSE = 0x41, REG_MASK_FAILURE = 0x42;
constexpr uint8_t BPA_NO_DATA_REQUEST = 0x51, BPA_NO_DATA_RESPONSE = 0x52, BPA_NO_DATA_FAILURE = 0x53;
constexpr uint8_t BPA_DATA_REQUEST = 0x54, BPA_DATA_RESPONSE = 0x55, BPA_DATA_FAILURE = 0x56;
constexpr uint8_t CSP_REQUEST = 0x57, CSP_RESPONSE = 0x58, CSP_FAILURE = 0x59;

// True for the failure minor of one of the hardware server's own queries or
// registrations: such a reply carries an error word, not the answer.
constexpr bool isServerFailureMinor(uint8_t major, uint8_t minor) {
    if (major == HS_QUERY)
        return minor == QUERY_BPAS_FAILURE || minor == QUERY_CSPS_FAILURE ||
               minor == QUERY_GLOBAL_CSPS_FAILURE || minor == QUERY_GLOBAL_BPAS_FAILURE ||
               minor == QUERY_KAVUS_FAILURE;
    if (major == HS_REGISTER)
        return minor == REG_TKR_FAILURE || minor == REG_PALUND_FAILURE || minor == REG_EL_FAILURE ||
               minor == REG_MASK_FAILURE;
    return false;
}

// Asynchronous event minors (major HS_ASYNC).
constexpr uint8_t REG_LIST_ASYNC = 0x20;   // the registration list changed
constexpr uint8_t CSP_ASYNC = 0x70;
constexpr uint8_t BPA_ASYNC = 0x71;
constexpr uint8_t BPA_UP_ASYNC = 0x72;
constexpr uint8_t BPA_DOWN_ASYNC = 0x73;
constexpr uint8_t CSP_UP_ASYNC = 0x74;
constexpr uint8_t CSP_DOWN_ASYNC = 0x75;
constexpr uint8_t TKR_LIST_ASYNC = 0x76;
constexpr uint8_t EL_LIST_ASYNC = 0x77;

// Header cage byte of a BPA command.
constexpr uint8_t HS_BPA_CAGEID = 0xFF;
// First payload byte of a BPA command that carries a DCA command.
constexpr uint8_t BPA_DCA_PASSTHRU = 0x71;

// Reply status bytes, at their offsets in the reply payload as it arrives.
constexpr size_t BPA_STATUS_BYTE = 0;
constexpr uint8_t BPA_STATUS_BUSY = 0x58;     // buffer full
constexpr size_t DCA_STATUS_BYTE = 10;        // looked at when the BPA status is 0
constexpr size_t CSP_STATUS_BYTE = 4;
constexpr uint8_t CSP_STATUS_LOCKED = 0xFF;   // locked by another console
constexpr uint8_t CSP_STATUS_BUSY = 0x0D;     // function busy
constexpr size_t CSP_MAX_REPLY = 1400;        // longer CSP replies are refused

// Asynchronous event bytes that choose the event kind.
constexpr size_t CSP_ASYNC_ALERT_BYTE = 11;   // minor 0x70
constexpr uint8_t BPA_STATUS_EVENT = 0x7B;    // minor 0x71 byte 0: BPA status event
constexpr uint8_t DCA_EVENT_MARK = 0x7A;      // minor 0x71 byte 0 of a relayed DCA event
constexpr size_t DCA_ASYNC_LETTER_BYTE = 2;
constexpr size_t DCA_ASYNC_CAGE_BYTE = 3;
constexpr size_t BPA_ASYNC_ENVELOPE = 2;      // bytes stripped from minor 0x71 events

constexpr uint32_t HW_START = 0xABABABABu;
constexpr int32_t XFER_START = 0x12345678;
constexpr size_t HS_MAX_PAYLOAD = 4096;

// The 30-byte packet header. Bytes 14-29 are the correlator the hardware
// server echoes unchanged from a request into its reply.
struct HW_HDR {
    static constexpr size_t SIZE = 30;
    static constexpr size_t OFF_START = 0, OFF_MAJOR = 4, OFF_MINOR = 5, OFF_LENGTH = 6,
                            OFF_VPORT = 8, OFF_CAGEID = 12, OFF_RESERVED1 = 13, OFF_SEQNUM = 14,
                            OFF_LOC = 18, OFF_IP = 22, OFF_MSGTYPE = 26, OFF_ID = 27,
                            OFF_USER1 = 28, OFF_USER2 = 29;
    static constexpr size_t CORR_OFFSET = 14, CORR_SIZE = 16;

    uint32_t start = HW_START;
    uint8_t major = 0;
    uint8_t minor = 0;
    uint16_t length = 0;     // payload bytes that follow, 0 to 4096
    uint32_t vport = 0;
    uint8_t cageid = 0;
    uint8_t reserved1 = 0;
    uint32_t seqnum = 0;
    loc_id_t loc;
    uint32_t ip = 0;         // first octet in the most significant byte
    uint8_t msgtype = 0;
    uint8_t id = 0;          // queue of the requester
    uint8_t user1 = 0;
    uint8_t user2 = 0;

    HW_HDR() = default;

    void encode(uint8_t* out) const
    {
        wire::put32le(out + OFF_START, start);
        out[OFF_MAJOR] = major;
        out[OFF_MINOR] = minor;
        wire::put16le(out + OFF_LENGTH, length);
        wire::put32le(out + OFF_VPORT, vport);
        out[OFF_CAGEID] = cageid;
        out[OFF_RESERVED1] = reserved1;
        wire::put32le(out + OFF_SEQNUM, seqnum);
        loc.encode(out + OFF_LOC);
        wire::put32le(out + OFF_IP, ip);
        out[OFF_MSGTYPE] = msgtype;
        out[OFF_ID] = id;
        out[OFF_USER1] = user1;
        out[OFF_USER2] = user2;
    }
    void decode(const uint8_t* in)
    {
        start = wire::get32le(in + OFF_START);
        major = in[OFF_MAJOR];
        minor = in[OFF_MINOR];
        length = wire::get16le(in + OFF_LENGTH);
        vport = wire::get32le(in + OFF_VPORT);
        cageid = in[OFF_CAGEID];
        reserved1 = in[OFF_RESERVED1];
        seqnum = wire::get32le(in + OFF_SEQNUM);
        loc = loc_id_t::decode(in + OFF_LOC);
        ip = wire::get32le(in + OFF_IP);
        msgtype = in[OFF_MSGTYPE];
        id = in[OFF_ID];
        user1 = in[OFF_USER1];
        user2 = in[OFF_USER2];
    }
    // The payload length of a raw header, before anything else is decoded.
    static uint16_t lengthOf(const uint8_t* in) { return wire::get16le(in + OFF_LENGTH); }
    // A header that can start a packet: the marker is right and the payload
    // fits a transfer buffer. Anything else means the stream is out of step.
    static bool plausible(const uint8_t* in)
    {
        return wire::get32le(in + OFF_START) == HW_START && lengthOf(in) <= HS_MAX_PAYLOAD;
    }
};
static_assert(HW_HDR::OFF_USER2 + 1 == HW_HDR::SIZE, "header is 30 bytes");
static_assert(HW_HDR::CORR_OFFSET + HW_HDR::CORR_SIZE == HW_HDR::SIZE, "correlator ends the header");
static_assert(HW_HDR::OFF_LOC - HW_HDR::OFF_SEQNUM == 4 && HW_HDR::OFF_IP - HW_HDR::OFF_LOC == 4,
              "correlator words");

// One console of the registration list: 12 bytes, ip then the daemon's
// start time (seconds, microseconds, 32-bit signed each).
struct HsRegisterItem {
    static constexpr size_t SIZE = 12;
    uint32_t ip = 0;
    timeval start{0, 0};

    void encode(uint8_t* out) const
    {
        wire::put32le(out, ip);
        wire::put32le(out + 4, uint32_t(int32_t(start.tv_sec)));
        wire::put32le(out + 8, uint32_t(int32_t(start.tv_usec)));
    }
    static HsRegisterItem decode(const uint8_t* in)
    {
        HsRegisterItem r;
        r.ip = wire::get32le(in);
        r.start.tv_sec = int32_t(wire::get32le(in + 4));
        r.start.tv_usec = int32_t(wire::get32le(in + 8));
        return r;
    }
};
constexpr size_t HS_MAX_REGLIST = 32;          // entries taken from a list
constexpr uint32_t HS_NO_QUORUM = 0xFFFFFFFFu;   // as the first entry's ip

// Event masks of the registration request.
constexpr uint32_t HS_REGMASK_EXPLORE = 16;    // hardware-exploration mode
constexpr uint32_t HS_REGMASK_NORMAL = 2103;

// The 16-byte registration request payload: this console's entry and the
// event mask.
struct HsRegistration {
    static constexpr size_t SIZE = 16;
    HsRegisterItem self;
    uint32_t mask = HS_REGMASK_NORMAL;

    void encode(uint8_t* out) const
    {
        self.encode(out);
        wire::put32le(out + HsRegisterItem::SIZE, mask);
    }
    static HsRegistration decode(const uint8_t* in)
    {
        HsRegistration r;
        r.self = HsRegisterItem::decode(in);
        r.mask = wire::get32le(in + HsRegisterItem::SIZE);
        return r;
    }
};
static_assert(HsRegisterItem::SIZE + 4 == HsRegistration::SIZE, "registration payload");

namespace hwwire {

// "hh:mm:ss " of a deadline in local time.
inline void putLocalTime(std::ostream& os, long secs) { os << logtext::clockText(time_t(secs)); }

// The location line shared by the message and transfer dumps, its numbers
// in hexadecimal.
inline void appendLoc(std::string& out, const loc_id_t& l)
{
    out += "\n\tloc_id:  nwk ";
    logtext::hex(out, l.network);
    out += " plane ";
    logtext::hex(out, l.plane);
    out += " type ";
    logtext::hex(out, l.type);
    out += " frame ";
    logtext::hex(out, l.frame);
    out += " cage ";
    logtext::hex(out, l.uid);
    out += " chip ";
    logtext::hex(out, l.chip);
    out += ' ';
}

// "\n\tpayload:" and the first min(len, 1400) bytes as [xx], 25 to a row;
// `fill` pads a byte below 0x10.
inline void putPayload(std::ostream& os, const uint8_t* p, size_t len, char fill)
{
    os << "\n\tpayload:";
    if (len > 1400) len = 1400;
    const std::ios::fmtflags f = os.flags();
    if ((f & std::ios::basefield) == std::ios::hex && (f & std::ios::adjustfield) != std::ios::left &&
        (f & std::ios::adjustfield) != std::ios::internal) {
        // The same bytes as the stream would make, built at once: the dump
        // of every packet is written on the request path.
        std::string out;
        logtext::bytes(out, p, len, fill, (f & std::ios::uppercase) ? "0123456789ABCDEF" : logtext::LOWER_DIGITS);
        os.write(out.data(), static_cast<std::streamsize>(out.size()));
        return;
    }
    char oldFill = os.fill(fill);
    for (size_t i = 0; i < len; ++i) {
        os << "[" << std::setw(2) << unsigned(p[i]) << "]";
        if ((i + 1) % 25 == 0) os << "\n\t";
    }
    os.fill(oldFill);
}

}  // namespace hwwire

// The message fields every MSG and XFER_MSG carries, ahead of the payload.
// Their 70-byte image is also the frame head of the external command
// protocol.
struct XFER_HEAD {
    static constexpr size_t SIZE = 70;
    static constexpr size_t OFF_MSGSTART = 0, OFF_MSGOPCODE = 4, OFF_MSGSTATE = 6, OFF_TID = 8,
                            OFF_TSEQ = 12, OFF_TNUM = 14, OFF_CLIENTFD = 16, OFF_USER1 = 20,
                            OFF_RETRY = 24, OFF_BUSYTRY = 26, OFF_LIFE = 28, OFF_RETURNCODE = 36,
                            OFF_HW = 40;

    int32_t msgstart = XFER_START;
    int16_t msgopcode = 0;
    int16_t msgstate = 0;
    int32_t tid = 0;
    int16_t tseq = 0;
    int16_t tnum = 0;
    int32_t clientfd = -1;
    int32_t user1 = 0;
    int16_t retry = 0;
    int16_t busytry = 3;
    timeval life{0, 0};
    int32_t returncode = 0;
    HW_HDR hw;

    void encodeHead(uint8_t* out) const
    {
        wire::put32le(out + OFF_MSGSTART, uint32_t(msgstart));
        wire::put16le(out + OFF_MSGOPCODE, uint16_t(msgopcode));
        wire::put16le(out + OFF_MSGSTATE, uint16_t(msgstate));
        wire::put32le(out + OFF_TID, uint32_t(tid));
        wire::put16le(out + OFF_TSEQ, uint16_t(tseq));
        wire::put16le(out + OFF_TNUM, uint16_t(tnum));
        wire::put32le(out + OFF_CLIENTFD, uint32_t(clientfd));
        wire::put32le(out + OFF_USER1, uint32_t(user1));
        wire::put16le(out + OFF_RETRY, uint16_t(retry));
        wire::put16le(out + OFF_BUSYTRY, uint16_t(busytry));
        wire::put32le(out + OFF_LIFE, uint32_t(int32_t(life.tv_sec)));
        wire::put32le(out + OFF_LIFE + 4, uint32_t(int32_t(life.tv_usec)));
        wire::put32le(out + OFF_RETURNCODE, uint32_t(returncode));
        hw.encode(out + OFF_HW);
    }
    void decodeHead(const uint8_t* in)
    {
        msgstart = int32_t(wire::get32le(in + OFF_MSGSTART));
        msgopcode = int16_t(wire::get16le(in + OFF_MSGOPCODE));
        msgstate = int16_t(wire::get16le(in + OFF_MSGSTATE));
        tid = int32_t(wire::get32le(in + OFF_TID));
        tseq = int16_t(wire::get16le(in + OFF_TSEQ));
        tnum = int16_t(wire::get16le(in + OFF_TNUM));
        clientfd = int32_t(wire::get32le(in + OFF_CLIENTFD));
        user1 = int32_t(wire::get32le(in + OFF_USER1));
        retry = int16_t(wire::get16le(in + OFF_RETRY));
        busytry = int16_t(wire::get16le(in + OFF_BUSYTRY));
        life.tv_sec = int32_t(wire::get32le(in + OFF_LIFE));
        life.tv_usec = int32_t(wire::get32le(in + OFF_LIFE + 4));
        returncode = int32_t(wire::get32le(in + OFF_RETURNCODE));
        hw.decode(in + OFF_HW);
    }
};
static_assert(XFER_HEAD::OFF_HW + HW_HDR::SIZE == XFER_HEAD::SIZE, "transfer head is 70 bytes");
static_assert(XFER_HEAD::OFF_RETURNCODE + 4 == XFER_HEAD::OFF_HW, "returncode precedes hw");

// The transfer record: the message fields, one header and one full payload
// buffer, so any packet the hardware server may send fits.
struct XFER_MSG : XFER_HEAD {
    static constexpr size_t PAYLOAD_SIZE = HS_MAX_PAYLOAD;
    static constexpr size_t CLEAR_SIZE = 1448;   // the part a send or receive reuses
    uint8_t payload[PAYLOAD_SIZE] = {};

    // Resets the record before each send and receive. The state, the
    // transaction fields, busytry, the header and payload bytes from 1448 on
    // are kept: the transport still needs them.
    void clear()
    {
        msgstart = XFER_START;
        msgopcode = 1;
        clientfd = -1;
        user1 = 0;
        retry = 0;
        returncode = 0;
        life.tv_sec = 0;
        life.tv_usec = 0;
        std::memset(payload, 0, CLEAR_SIZE);
    }

    // The transfer-log form of the record, all numbers in hexadecimal,
    // appended to `out`: it is made for every packet sent and received.
    void dumpText(std::string& out) const
    {
        out += "\tXFERMSG ";
        logtext::hex(out, hw.start);
        out += " LIFE:";
        out += logtext::clockText(time_t(long(life.tv_sec)));
        out += " Major:";
        logtext::hex(out, hw.major);
        out += " Minor:";
        logtext::hex(out, hw.minor);
        out += ", seqnum:";
        logtext::hex(out, hw.seqnum);
        out += ", ip:";
        logtext::hex(out, hw.ip);
        out += "\n\tmsgtype:";
        logtext::hex(out, hw.msgtype);
        out += ", id:";
        logtext::hex(out, hw.id);
        out += ", vport:";
        logtext::hex(out, hw.vport);
        out += ", cage:";
        logtext::hex(out, hw.cageid);
        out += ", length:";
        logtext::hex(out, hw.length);
        out += " user1 ";
        logtext::hex(out, hw.user1);
        out += " user2 ";
        logtext::hex(out, hw.user2);
        hwwire::appendLoc(out, hw.loc);
        out += "\n\tpayload:";
        logtext::bytes(out, payload, hw.length > 1400 ? 1400 : hw.length, '0');
    }
    // The same text written to a stream, which is left in decimal.
    void dump(std::ostream& os) const
    {
        std::string out;
        dumpText(out);
        os.write(out.data(), static_cast<std::streamsize>(out.size()));
        os << std::dec;
        os.flush();
    }
};
static_assert(sizeof(XFER_MSG::payload) == 4096, "full payload buffer");

#endif
