// Vital product data: the adapters' VPD the service processor gives
// (CSP 1/7/0x24) and the EEPROMs a BPA reads (BPA 0x31): the enclosure's
// MTMS (FRU 1), power FRUs (BPC 128, BPD 129-131, BPR 136-138, DCA 144-145)
// and keyword VPD (risers 160-175, switch board 232). Every FRU has VPD
// made from its place unless a `vpd` line of the fabric file says
// otherwise.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CecModel.h"
#include "FabricChanges.h"
#include "SimInternal.h"

namespace palsim {

namespace {

constexpr int VPD_LEN = 256;
constexpr int MTMS_LEN = 15;

// One `vpd` line: the FRU it names and the values it sets.
struct VpdLine {
    std::string cec;          // an adapter's CEC, else empty
    int frame = 0, cage = 0;  // a FRU of a frame
    int fru = -1;             // FRU id; the adapter's chip for an adapter
    std::map<std::string, std::string> values;   // ds pn ec fn sn cc tm se
    bool badSum = false;
    bool erased = false;
};

struct VpdDesc {
    std::vector<VpdLine> lines;
};

const char* const VPD_MODEL = "vpd";

const VpdLine* lineFor(const Fabric& f, const std::string& cec, int frame, int cage, int fru)
{
    const VpdDesc* d = f.model<VpdDesc>(VPD_MODEL);
    if (d == nullptr) return nullptr;
    for (const VpdLine& l : d->lines)
        if (l.cec == cec && l.fru == fru && (!cec.empty() || (l.frame == frame && l.cage == cage))) return &l;
    return nullptr;
}

std::string value(const VpdLine* l, const std::string& key, const std::string& dflt)
{
    if (l == nullptr) return dflt;
    auto it = l->values.find(key);
    return it == l->values.end() ? dflt : it->second;
}

std::string digits(const char* fmt, int a, int b, int c)
{
    char t[32];
    std::snprintf(t, sizeof t, fmt, a, b, c);
    return t;
}

// Keyword VPD: identifier, keyword block, end tag and the checksum that
// makes the block's bytes add up to 0.
std::vector<uint8_t> keywordVpd(const std::string& ds, const std::vector<std::pair<std::string, std::string>>& kws,
                                bool badSum)
{
    // Sized first: growing a three-byte vector trips a false bounds warning.
    std::vector<uint8_t> b(3 + ds.size());
    b[0] = 0x82;
    b[1] = uint8_t(ds.size());
    std::copy(ds.begin(), ds.end(), b.begin() + 3);
    std::vector<uint8_t> block;
    for (const auto& [k, v] : kws) {
        block.insert(block.end(), k.begin(), k.end());
        block.push_back(uint8_t(v.size()));
        block.insert(block.end(), v.begin(), v.end());
    }
    const size_t at = b.size();
    b.push_back(0x84);
    b.push_back(uint8_t(block.size()));
    b.push_back(0);
    b.insert(b.end(), block.begin(), block.end());
    unsigned sum = 0;
    for (size_t i = at; i < b.size(); ++i) sum += b[i];
    b.push_back(0x79);
    b.push_back(uint8_t(0x100 - (sum & 0xFF) + (badSum ? 1 : 0)));
    b.resize(VPD_LEN, 0);
    return b;
}

std::vector<uint8_t> keywordFru(const VpdLine* l, const std::string& ds, const std::string& pn,
                                const std::string& sn, const std::string& cc)
{
    std::vector<std::pair<std::string, std::string>> kws = {
        {"PN", value(l, "pn", pn)}, {"EC", value(l, "ec", "H81234")}, {"FN", value(l, "fn", pn)},
        {"SN", value(l, "sn", sn)}, {"CC", value(l, "cc", cc)}};
    return keywordVpd(value(l, "ds", ds), kws, l != nullptr && l->badSum);
}

void putField(std::vector<uint8_t>& b, size_t at, size_t len, const std::string& v)
{
    for (size_t i = 0; i < len; ++i) b[at + i] = i < v.size() ? uint8_t(v[i]) : ' ';
}

// Power FRU: fixed fields, and in bytes 254-255 the sum of all bytes 0-253
// (which the selected bytes of this layout add up to as well).
std::vector<uint8_t> powerFru(const VpdLine* l, const std::string& pn, const std::string& sn, const std::string& cc)
{
    std::vector<uint8_t> b(VPD_LEN, 0);
    putField(b, 1, 4, value(l, "cc", cc));
    putField(b, 5, 7, value(l, "pn", pn));
    putField(b, 12, 10, value(l, "ec", "H81234"));
    putField(b, 22, 11, value(l, "sn", sn));
    unsigned sum = 0;
    for (int i = 0; i < 254; ++i) sum += b[size_t(i)];
    if (l != nullptr && l->badSum) ++sum;
    b[254] = uint8_t(sum >> 8);
    b[255] = uint8_t(sum);
    return b;
}

std::vector<uint8_t> enclosure(const VpdLine* l, const std::string& tm, const std::string& se)
{
    std::vector<uint8_t> b(MTMS_LEN, 0);
    putField(b, 0, 8, value(l, "tm", tm));
    putField(b, 8, 7, value(l, "se", se));
    return b;
}

// The EEPROM image of one FRU of a frame; empty when there is none (an
// erased EEPROM reads 0xFF).
std::vector<uint8_t> eepromImage(PalSim& sim, int frame, int cage, int fru)
{
    const Fabric& f = sim.fabric();
    const VpdLine* l = lineFor(f, "", frame, cage, fru);
    if (l != nullptr && l->erased) return {};
    const bool bpa = cage == 0xFF;
    const SwitchBoard* sw = bpa ? nullptr : f.switchAt(frame, cage);
    const std::string sn = digits("YL%04d%03d%03d", frame, cage, fru);
    const std::string pn = digits("%02X%05d", fru, frame, 0);
    if (fru == 1) return enclosure(l, bpa ? "5310-B5M" : "7045-SW4", digits("%03d%02d%02d", frame % 1000, cage % 100, 0));
    if ((fru >= 128 && fru <= 131) || (fru >= 136 && fru <= 138) || fru == 144 || fru == 145)
        return powerFru(l, pn, sn.substr(0, 11), digits("%04X", 0x2A00 + fru, 0, 0));
    if (fru >= 160 && fru <= 175) {
        // The riser plugged now, a plug after the start included.
        if (sw == nullptr || !(fabricchanges::riserByte(sim.state(), *sw, fru - 160) & 0x80)) return {};
        return keywordFru(l, "RISER CARD", pn, sn.substr(0, 12), "28C0");
    }
    if (fru == 232 && sw != nullptr) return keywordFru(l, "SWITCH BOARD", pn, sn.substr(0, 12), "28B0");
    return {};
}

// [0x31, 0, uid, fruid, addr, count (16-bit)] -> count bytes from addr.
bool readEeprom(PalSim& sim, const Request& rq, Packet& reply)
{
    if (rq.payload.size() < 7) return false;
    const int uid = rq.payload[2], fru = rq.payload[3], addr = rq.payload[4];
    int cnt = wire::get16be(rq.payload.data() + 5);
    if (cnt > VPD_LEN) cnt = VPD_LEN;
    std::vector<uint8_t> image = eepromImage(sim, rq.bpa->frame, uid, fru);
    reply.payload.assign(2 + size_t(cnt), 0xFF);
    reply.payload[0] = BPA_OK;
    reply.payload[1] = 0;
    for (int i = 0; i < cnt; ++i)
        if (size_t(addr + i) < image.size()) reply.payload[size_t(2 + i)] = image[size_t(addr + i)];
    return true;
}

// The selected adapter's 256 bytes of keyword VPD at byte 8.
bool adapterVpd(PalSim& sim, const Request& rq, Packet& reply)
{
    if (rq.payload.size() < 16) return false;
    auto& r = reply.payload = cspHead(rq);
    const int chip = cecmodel::chipOfDev(wire::get32be(rq.payload.data() + 12));
    const VpdLine* l = lineFor(sim.fabric(), rq.cec->name, 0, 0, chip);
    std::vector<uint8_t> v(VPD_LEN, 0xFF);
    if (chip >= 0 && !(l != nullptr && l->erased))
        v = keywordFru(l, "SWITCH NETWORK ADAPTER", "09P5868",
                       digits("YL%04d%02d%04d", rq.cec->frame, rq.cec->cage, chip), "28E8");
    r.resize(8);
    r.insert(r.end(), v.begin(), v.end());
    return true;
}

}  // namespace

void parseVpdLine(Fabric& f, const FabricLine& l)
{
    VpdLine v;
    if (l.has("cec")) {
        v.cec = l.text("cec");
        const Cec* c = f.cecByName(v.cec);
        if (c == nullptr) l.fail("no cec '" + v.cec + "'");
        v.fru = int(l.num("chip", 0, 7));
    } else {
        v.frame = int(l.num("frame", 1, 4095));
        v.cage = int(l.num("cage", 0, 255));
        v.fru = int(l.num("fru", 0, 255));
    }
    for (const char* k : {"ds", "pn", "ec", "fn", "sn", "cc", "tm", "se"})
        if (l.has(k)) v.values[k] = l.text(k);
    const std::string sum = l.text("checksum", "good");
    if (sum != "good" && sum != "bad") l.fail("checksum is good or bad");
    v.badSum = sum == "bad";
    v.erased = l.num("erased", 0, 1, 0) == 1;
    l.done();
    f.model<VpdDesc>(VPD_MODEL).lines.push_back(v);
}

void installVpdHandlers(PalSim& sim)
{
    sim.onBpa(0x31, readEeprom);
    sim.onCsp(1, 7, 0x24, adapterVpd);
}

}  // namespace palsim
