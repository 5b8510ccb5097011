#ifndef VPD_RECORDS_H
#define VPD_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "HwWire.h"

// The VPD records as they lie in the three table files: raw, back to back,
// in the console's little-endian byte order, padding included. The layout
// was fixed on 32-bit x86; the static_asserts below keep it on any build.
//
// Text fields are NUL-padded character arrays whose value may fill the
// whole value length without a terminator. Copy assignment of the value
// types copies value characters only (a bounded string copy) and leaves the
// last byte of each field alone; copy construction copies every byte.
// Getters return the value as a string (never more than the value length).
// Setters copy at most min(n, value length) characters and always leave
// the field terminated where it has a byte beyond its value.

// A location word as stored: four little-endian bytes, whatever the host.
struct LeLoc {
    uint8_t b[4];

    LeLoc& operator=(const loc_id_t& l)
    {
        l.encode(b);
        return *this;
    }
    operator loc_id_t() const { return loc_id_t::decode(b); }
};

// A signed 32-bit number as stored: four little-endian bytes.
struct LeInt32 {
    uint8_t b[4];

    LeInt32& operator=(int32_t v)
    {
        wire::put32le(b, static_cast<uint32_t>(v));
        return *this;
    }
    operator int32_t() const { return static_cast<int32_t>(wire::get32le(b)); }
};

enum table_t : int { SMA_TABLE = 1, CHASSIS_TABLE = 2, BPA_TABLE = 3 };

// Machine type-model and serial number, 17 bytes.
struct mtms {
    char tm[9];   // value length 8, byte 8 carries no value
    char se[8];   // value length 7, byte 7 carries no value

    mtms();
    explicit mtms(const char* tmse);      // "TTTT-MMM" followed by the serial
    mtms(const char* tmText, const char* seText);
    mtms(const mtms&) = default;
    mtms& operator=(const mtms& o);

    void setTM(const char* text, int n);
    void setSE(const char* text, int n);
    std::string getTM() const;
    std::string getSE() const;

    // Equal when the 8 type-model and 7 serial characters agree.
    bool operator==(const mtms& o) const;
};

// The VPD keywords of one FRU, 104 bytes.
struct fru_stanza {
    char ds[31];  // description, value length 30
    char pn[13];  // part number, 12
    char ec[13];  // engineering-change level, 12
    char fn[13];  // FRU number, 12
    char sn[13];  // serial number, 12
    char cc[5];   // card identification, 4
    char yl[16];  // location code inside the enclosure, 15

    fru_stanza();
    fru_stanza(const char* ds_, const char* pn_, const char* ec_, const char* fn_,
               const char* sn_, const char* cc_, const char* yl_);
    fru_stanza(const fru_stanza&) = default;
    fru_stanza& operator=(const fru_stanza& o);

    void setDS(const char* text, int n);
    void setPN(const char* text, int n);
    void setEC(const char* text, int n);
    void setFN(const char* text, int n);
    void setSN(const char* text, int n);
    void setCC(const char* text, int n);
    void setYL(const char* text, int n);
    std::string getDS() const;
    std::string getPN() const;
    std::string getEC() const;
    std::string getFN() const;
    std::string getSN() const;
    std::string getCC() const;
    std::string getYL() const;
};

// One record of "sma_vpd.db" per switch-network adapter, 160 bytes.
struct smaVPD {
    LeLoc loc_id;
    fru_stanza sma_fru;
    mtms cec_mtms;
    char pad1[3];
    LeLoc neighbor_id;
    char timestamp[28];  // value length 28, no terminator when full

    smaVPD();

    void setLocid(loc_id_t l) { loc_id = l; }
    void setNeighborid(loc_id_t l) { neighbor_id = l; }
    void setTimestamp(const char* text);
    void setCECmtms(const mtms& m) { cec_mtms = m; }
    void setSmafru(const fru_stanza& f) { sma_fru = f; }
    loc_id_t getLocid() const { return loc_id; }
    loc_id_t getNeighborid() const { return neighbor_id; }
    std::string getTimestamp() const;
    mtms getCECmtms() const { return cec_mtms; }
    fru_stanza getSmafru() const { return sma_fru; }
};

// The power records of one frame (both bulk power assemblies), 1508 bytes.
// The array setters and getters take the index 0-2; others are ignored
// (getters then give an empty stanza).
struct bpaVPD {
    LeLoc loc_id;
    char timestamp[28];
    mtms frame_mtms;
    fru_stanza bpc1_fru;
    fru_stanza bpr1_fru[3];
    fru_stanza bpd1_fru[3];
    fru_stanza bpc2_fru;
    fru_stanza bpr2_fru[3];
    fru_stanza bpd2_fru[3];
    char pad1[3];

    bpaVPD();
    bpaVPD(const bpaVPD&) = default;
    bpaVPD& operator=(const bpaVPD& o);

    void setLocid(loc_id_t l) { loc_id = l; }
    void setTimestamp(const char* text);
    void setMtms(const mtms& m) { frame_mtms = m; }
    void setBpc1(const fru_stanza& f) { bpc1_fru = f; }
    void setBpr1(const fru_stanza& f, int i);
    void setBpd1(const fru_stanza& f, int i);
    void setBpc2(const fru_stanza& f) { bpc2_fru = f; }
    void setBpr2(const fru_stanza& f, int i);
    void setBpd2(const fru_stanza& f, int i);
    loc_id_t getLocid() const { return loc_id; }
    std::string getTimestamp() const;
    mtms getMtms() const { return frame_mtms; }
    fru_stanza getBpc1() const { return bpc1_fru; }
    fru_stanza getBpr1(int i) const;
    fru_stanza getBpd1(int i) const;
    fru_stanza getBpc2() const { return bpc2_fru; }
    fru_stanza getBpr2(int i) const;
    fru_stanza getBpd2(int i) const;
};

// One riser card of a switch chassis, 120 bytes. An unplugged riser is all
// zero.
struct riser_vpd_t {
    LeLoc nbr1;
    LeInt32 port1;
    LeLoc nbr2;
    LeInt32 port2;
    fru_stanza riser_fru;
};

// One record of "chassis_vpd.db" per switch board, 2284 bytes. Riser
// indexes run from 0 to 15 (riser slot 1 to 16); others are ignored.
struct chassisVPD {
    static constexpr int RISERS = 16;

    LeLoc loc_id;
    mtms sw_mtms;
    fru_stanza sw_fru;
    fru_stanza dca1_fru;
    fru_stanza dca2_fru;
    char pad1[3];
    riser_vpd_t riser[RISERS];
    char timestamp[28];

    chassisVPD();
    chassisVPD(const chassisVPD&) = default;
    chassisVPD& operator=(const chassisVPD& o);

    void setLocid(loc_id_t l) { loc_id = l; }
    void setTimestamp(const char* text);
    void setSWmtms(const mtms& m) { sw_mtms = m; }
    void setSWfru(const fru_stanza& f) { sw_fru = f; }
    void setDca1(const fru_stanza& f) { dca1_fru = f; }
    void setDca2(const fru_stanza& f) { dca2_fru = f; }
    void setRiser(const fru_stanza& f, int i);
    void setNeighbor1(loc_id_t l, int i);
    void setNeighbor2(loc_id_t l, int i);
    void setPort1(int port, int i);
    void setPort2(int port, int i);
    loc_id_t getLocid() const { return loc_id; }
    mtms getSWmtms() const { return sw_mtms; }
    fru_stanza getSWfru() const { return sw_fru; }
    fru_stanza getDca1() const { return dca1_fru; }
    fru_stanza getDca2() const { return dca2_fru; }
    fru_stanza getRiser(int i) const;
    riser_vpd_t getRiserStruct(int i) const;
    std::string getTimestamp() const;
};

static_assert(sizeof(LeLoc) == 4 && sizeof(LeInt32) == 4, "stored words");
static_assert(sizeof(mtms) == 17 && offsetof(mtms, se) == 9, "mtms layout");
static_assert(sizeof(fru_stanza) == 104, "fru_stanza layout");
static_assert(offsetof(fru_stanza, pn) == 31 && offsetof(fru_stanza, ec) == 44 &&
              offsetof(fru_stanza, fn) == 57 && offsetof(fru_stanza, sn) == 70 &&
              offsetof(fru_stanza, cc) == 83 && offsetof(fru_stanza, yl) == 88,
              "fru_stanza offsets");
static_assert(sizeof(smaVPD) == 160, "smaVPD size");
static_assert(offsetof(smaVPD, sma_fru) == 4 && offsetof(smaVPD, cec_mtms) == 108 &&
              offsetof(smaVPD, neighbor_id) == 128 && offsetof(smaVPD, timestamp) == 132,
              "smaVPD offsets");
static_assert(sizeof(bpaVPD) == 1508, "bpaVPD size");
static_assert(offsetof(bpaVPD, timestamp) == 4 && offsetof(bpaVPD, frame_mtms) == 32 &&
              offsetof(bpaVPD, bpc1_fru) == 49 && offsetof(bpaVPD, bpr1_fru) == 153 &&
              offsetof(bpaVPD, bpd1_fru) == 465 && offsetof(bpaVPD, bpc2_fru) == 777 &&
              offsetof(bpaVPD, bpr2_fru) == 881 && offsetof(bpaVPD, bpd2_fru) == 1193 &&
              offsetof(bpaVPD, pad1) == 1505,
              "bpaVPD offsets");
static_assert(sizeof(riser_vpd_t) == 120 && offsetof(riser_vpd_t, port1) == 4 &&
              offsetof(riser_vpd_t, nbr2) == 8 && offsetof(riser_vpd_t, port2) == 12 &&
              offsetof(riser_vpd_t, riser_fru) == 16,
              "riser_vpd_t layout");
static_assert(sizeof(chassisVPD) == 2284, "chassisVPD size");
static_assert(offsetof(chassisVPD, sw_mtms) == 4 && offsetof(chassisVPD, sw_fru) == 21 &&
              offsetof(chassisVPD, dca1_fru) == 125 && offsetof(chassisVPD, dca2_fru) == 229 &&
              offsetof(chassisVPD, riser) == 336 && offsetof(chassisVPD, timestamp) == 2256,
              "chassisVPD offsets");

// The location text " nwk N plane N type N frame N slot N chip N ".
std::ostream& printLocation(std::ostream& os, loc_id_t loc);
// Up to `valueLen` characters of a text field, stopping at the first
// character that is not printable (a NUL included).
std::ostream& printText(std::ostream& os, const char* field, std::size_t valueLen);

std::ostream& operator<<(std::ostream& os, const mtms& m);
std::ostream& operator<<(std::ostream& os, const fru_stanza& f);
std::ostream& operator<<(std::ostream& os, const chassisVPD& c);
std::ostream& operator<<(std::ostream& os, const bpaVPD& b);

#endif
