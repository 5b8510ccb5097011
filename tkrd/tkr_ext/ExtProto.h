#ifndef EXTPROTO_H
#define EXTPROTO_H

// The external command protocol on TCP port 9293, shared by the server
// (TkrExt, ExtServer) and the client (ExtClnt). Header-only and free of the
// daemon.
//
// A frame is the 70-byte transfer head (XFER_HEAD, little-endian) followed
// by data. A request carries exactly hw.length payload bytes, at most
// EXT_MAX_PAYLOAD. Reply bodies are the records below, each with its wire
// size and explicit little-endian encode/decode (the environment readings
// are big-endian, as the power controller sends them). Nothing here copies
// a host struct to or from the wire.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "HwWire.h"
#include "MsgTypes.h"

namespace extproto {

constexpr size_t HEAD_SIZE = XFER_HEAD::SIZE;
constexpr size_t MAX_PAYLOAD = 4096;
constexpr size_t OFF_RETURNCODE = XFER_HEAD::OFF_RETURNCODE;
constexpr size_t OFF_LENGTH = XFER_HEAD::OFF_HW + HW_HDR::OFF_LENGTH;
constexpr size_t OFF_MSGTYPE = XFER_HEAD::OFF_HW + HW_HDR::OFF_MSGTYPE;
static_assert(OFF_LENGTH == 46 && OFF_MSGTYPE == 66 && OFF_RETURNCODE == 36, "head offsets");

// Refusals: the head with hw.length 4 and this returncode, then the code
// again as 4 bytes.
constexpr int32_t RC_NO_LOCATION = 51;
constexpr int32_t RC_DB_NOT_READY = 52;

// A TK_INTERNAL request for a queue whose task does not take that type,
// and a request that changes the machine from a client on another console:
// the message code of a parameter error.
constexpr int32_t RC_BAD_QUEUE = 10;
constexpr int32_t RC_REFUSED = 10;

// The 4-byte signed numbers that follow many heads (return codes, counts).
inline void putInt(std::vector<uint8_t>& out, int32_t v)
{
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(uint32_t(v) >> (8 * k)));
}
inline int32_t getInt(const uint8_t* p) { return int32_t(wire::get32le(p)); }

// Text cut to `width` bytes and padded with zeros (no terminator when full).
inline void putText(uint8_t* out, size_t width, const std::string& s)
{
    std::memset(out, 0, width);
    std::memcpy(out, s.data(), s.size() < width ? s.size() : width);
}
// Text of a fixed field up to its first zero byte.
inline std::string getText(const uint8_t* in, size_t width)
{
    size_t n = 0;
    while (n < width && in[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(in), n);
}

// EXT_DEVICE_TABLE: one per device.
struct DeviceRecord {
    static constexpr size_t SIZE = 28;
    loc_id_t dev_id;
    uint32_t pid = 0;
    uint32_t status = 0;
    uint32_t dev_errbits = 0;   // chip reporting mask, or an adapter's route-table valid bits
    uint32_t plane_id = 0;
    uint32_t mltValid = 0;
    uint32_t pathValid = 0;

    void encode(uint8_t* o) const
    {
        dev_id.encode(o);
        wire::put32le(o + 4, pid);
        wire::put32le(o + 8, status);
        wire::put32le(o + 12, dev_errbits);
        wire::put32le(o + 16, plane_id);
        wire::put32le(o + 20, mltValid);
        wire::put32le(o + 24, pathValid);
    }
    static DeviceRecord decode(const uint8_t* i)
    {
        DeviceRecord r;
        r.dev_id = loc_id_t::decode(i);
        r.pid = wire::get32le(i + 4);
        r.status = wire::get32le(i + 8);
        r.dev_errbits = wire::get32le(i + 12);
        r.plane_id = wire::get32le(i + 16);
        r.mltValid = wire::get32le(i + 20);
        r.pathValid = wire::get32le(i + 24);
        return r;
    }
};

// EXT_LINK_TABLE: one per link end; the expected neighbour is not sent.
struct LinkRecord {
    static constexpr size_t SIZE = 28;
    static constexpr size_t OFF_RISER = 16, OFF_STATUS = 20;
    loc_id_t lnk_id;
    uint32_t port = 0;
    loc_id_t neighbor_id;
    uint32_t neighbor_port = 0;
    uint8_t riser = 0;          // then 3 zero bytes
    uint32_t status = 0;
    uint32_t link_errbits = 0;

    void encode(uint8_t* o) const
    {
        lnk_id.encode(o);
        wire::put32le(o + 4, port);
        neighbor_id.encode(o + 8);
        wire::put32le(o + 12, neighbor_port);
        o[OFF_RISER] = riser;
        o[17] = o[18] = o[19] = 0;
        wire::put32le(o + OFF_STATUS, status);
        wire::put32le(o + 24, link_errbits);
    }
    static LinkRecord decode(const uint8_t* i)
    {
        LinkRecord r;
        r.lnk_id = loc_id_t::decode(i);
        r.port = wire::get32le(i + 4);
        r.neighbor_id = loc_id_t::decode(i + 8);
        r.neighbor_port = wire::get32le(i + 12);
        r.riser = i[OFF_RISER];
        r.status = wire::get32le(i + OFF_STATUS);
        r.link_errbits = wire::get32le(i + 24);
        return r;
    }
};

// EXT_NETWORK_TABLE: the logical topology of one plane of a network.
struct NetworkRecord {
    static constexpr size_t SIZE = 24;
    uint32_t network = 0;
    uint32_t num_planes = 0;
    uint32_t plane_id = 0;
    uint32_t num_ISBs = 0;
    uint32_t num_NSBs = 0;
    uint32_t num_endpoints = 0;

    void encode(uint8_t* o) const
    {
        const uint32_t v[6] = {network, num_planes, plane_id, num_ISBs, num_NSBs, num_endpoints};
        for (int k = 0; k < 6; ++k) wire::put32le(o + 4 * k, v[k]);
    }
    static NetworkRecord decode(const uint8_t* i)
    {
        NetworkRecord r;
        uint32_t* v[6] = {&r.network, &r.num_planes, &r.plane_id,
                          &r.num_ISBs, &r.num_NSBs, &r.num_endpoints};
        for (int k = 0; k < 6; ++k) *v[k] = wire::get32le(i + 4 * k);
        return r;
    }
};

// EXT_GET_COMP: one per component.
struct ComponentRecord {
    static constexpr size_t SIZE = 48;
    static constexpr size_t TYPE_LEN = 8, NAME_LEN = 16, LCODE_LEN = 16;
    static constexpr size_t OFF_TYPE = 8, OFF_NAME = 16, OFF_LCODE = 32;
    uint32_t frame = 0;
    uint32_t cage = 0;
    std::string type, name, lcode;

    void encode(uint8_t* o) const
    {
        wire::put32le(o, frame);
        wire::put32le(o + 4, cage);
        putText(o + OFF_TYPE, TYPE_LEN, type);
        putText(o + OFF_NAME, NAME_LEN, name);
        putText(o + OFF_LCODE, LCODE_LEN, lcode);
    }
    static ComponentRecord decode(const uint8_t* i)
    {
        ComponentRecord r;
        r.frame = wire::get32le(i);
        r.cage = wire::get32le(i + 4);
        r.type = getText(i + OFF_TYPE, TYPE_LEN);
        r.name = getText(i + OFF_NAME, NAME_LEN);
        r.lcode = getText(i + OFF_LCODE, LCODE_LEN);
        return r;
    }
};
static_assert(ComponentRecord::OFF_LCODE + ComponentRecord::LCODE_LEN == ComponentRecord::SIZE,
              "component record");

// EXT_LIST_UCODE: the current adapter microcode level of one CEC.
struct UcodeLevelRecord {
    static constexpr size_t SIZE = 16, LEVEL_LEN = 8;
    int32_t frame = 0;
    int32_t cage = 0;
    std::string level;

    void encode(uint8_t* o) const
    {
        wire::put32le(o, uint32_t(frame));
        wire::put32le(o + 4, uint32_t(cage));
        putText(o + 8, LEVEL_LEN, level);
    }
    static UcodeLevelRecord decode(const uint8_t* i)
    {
        UcodeLevelRecord r;
        r.frame = int32_t(wire::get32le(i));
        r.cage = int32_t(wire::get32le(i + 4));
        r.level = getText(i + 8, LEVEL_LEN);
        return r;
    }
};

// EXT_ROUTE_TABLE_STATUS: an adapter's route status towards one endpoint.
struct route_status {
    static constexpr size_t SIZE = 12;
    loc_id_t locid;
    uint16_t epID = 0;
    uint16_t scn = 0;
    int32_t status = 0;

    void encode(uint8_t* o) const
    {
        locid.encode(o);
        wire::put16le(o + 4, epID);
        wire::put16le(o + 6, scn);
        wire::put32le(o + 8, uint32_t(status));
    }
    static route_status decode(const uint8_t* i)
    {
        route_status r;
        r.locid = loc_id_t::decode(i);
        r.epID = wire::get16le(i + 4);
        r.scn = wire::get16le(i + 6);
        r.status = int32_t(wire::get32le(i + 8));
        return r;
    }
};

// TK_PATH_STATUS answer: the preferred-path bits towards one endpoint.
struct path_status {
    static constexpr size_t SIZE = 12;
    loc_id_t locid;
    uint16_t ep = 0;            // then 2 zero bytes
    int32_t status = 0;

    void encode(uint8_t* o) const
    {
        locid.encode(o);
        wire::put16le(o + 4, ep);
        o[6] = o[7] = 0;
        wire::put32le(o + 8, uint32_t(status));
    }
    static path_status decode(const uint8_t* i)
    {
        path_status r;
        r.locid = loc_id_t::decode(i);
        r.ep = wire::get16le(i + 4);
        r.status = int32_t(wire::get32le(i + 8));
        return r;
    }
};

// TK_MLT_STATUS answer: one multicast table.
struct MLT_status {
    static constexpr size_t SIZE = 12;
    uint32_t expectedMLT = 0;
    uint32_t actualMLT = 0;
    int32_t status = 0;

    void encode(uint8_t* o) const
    {
        wire::put32le(o, expectedMLT);
        wire::put32le(o + 4, actualMLT);
        wire::put32le(o + 8, uint32_t(status));
    }
    static MLT_status decode(const uint8_t* i)
    {
        MLT_status r;
        r.expectedMLT = wire::get32le(i);
        r.actualMLT = wire::get32le(i + 4);
        r.status = int32_t(wire::get32le(i + 8));
        return r;
    }
};

// EXT_POWER_ENV answer: 16-bit readings big-endian, temperatures a byte each.
struct EnvReading {
    static constexpr size_t SIZE = 22;
    uint16_t DCA1_cur1 = 0, DCA2_cur1 = 0, DCA1_cur3 = 0, DCA2_cur3 = 0;
    uint16_t DCA1_vol1 = 0, DCA2_vol1 = 0, DCA1_vol3 = 0, DCA2_vol3 = 0;
    uint8_t DCA1_temp = 0, DCA2_temp = 0;
    uint8_t switch_temp[4] = {};

    static EnvReading decode(const uint8_t* i)
    {
        EnvReading r;
        uint16_t* v[8] = {&r.DCA1_cur1, &r.DCA2_cur1, &r.DCA1_cur3, &r.DCA2_cur3,
                          &r.DCA1_vol1, &r.DCA2_vol1, &r.DCA1_vol3, &r.DCA2_vol3};
        for (int k = 0; k < 8; ++k) *v[k] = wire::get16be(i + 2 * k);
        r.DCA1_temp = i[16];
        r.DCA2_temp = i[17];
        for (int k = 0; k < 4; ++k) r.switch_temp[k] = i[18 + k];
        return r;
    }
};

// Offsets inside the environment answer that the server fills from the
// power controller's replies.
constexpr size_t ENV_CUR_G2 = 0, ENV_CUR_G1 = 4, ENV_VOL_G2 = 8, ENV_VOL_G1 = 12, ENV_TEMP = 16;

// Records of `n` bytes each appended to a reply body.
template <class R>
void putRecords(std::vector<uint8_t>& out, const std::vector<R>& recs)
{
    size_t at = out.size();
    out.resize(at + recs.size() * R::SIZE);
    for (const R& r : recs) {
        r.encode(out.data() + at);
        at += R::SIZE;
    }
}

// The 70-byte head as bytes.
inline void putHead(std::vector<uint8_t>& out, const XFER_HEAD& h)
{
    size_t at = out.size();
    out.resize(at + HEAD_SIZE);
    h.encodeHead(out.data() + at);
}

// Location words as the requests build them: frame in bits 12-23, cage
// (uid) in 4-11, chip in 0-3.
inline loc_id_t frameCage(loc_id_t base, int frame, int cage)
{
    base.frame = uint16_t(uint32_t(frame) & 0xFFF);
    base.uid = uint8_t(uint32_t(cage) & 0xFF);
    return base;
}

// The hex dump that the transfer traces carry: "%02x" per byte, a blank
// after every fourth, at most the first 124 bytes, cut to `size` - 1
// characters and always terminated.
inline void hexDump(const uint8_t* p, size_t n, char* out, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    if (size == 0) return;
    size_t at = 0;
    if (n > 124) n = 124;
    for (size_t i = 0; i < n && at + 2 < size; ++i) {
        out[at++] = digits[p[i] >> 4];
        out[at++] = digits[p[i] & 15];
        if (i % 4 == 3 && at + 1 < size) out[at++] = ' ';
    }
    out[at] = 0;
}

}  // namespace extproto

#endif
