/*
 * Keeps hardware identity records as flat structs of fixed-width character fields. Text enters
 * through bounded copies that pad with NUL, and leaves as a std::string cut at the first NUL or
 * through the stream printers. mtms and fru_stanza are the building blocks; the chassis and bpa
 * records embed them and assign them through their own operators. Constructors zero the whole
 * object first, and the copies rely on that for the bytes they leave alone. The width given for a
 * field has to agree in its constructor, assignment, setter, getter and printer.
 */
#include "VpdRecords.h"

#include <cstring>

namespace {

// Bounded string copy into a field: characters up to the first NUL, at most
// valueLen of them, then NUL padding up to valueLen. Bytes beyond valueLen
// (a terminator slot) are not touched.
void boundedCopy(char* dst, const char* src, std::size_t valueLen)
{
    std::size_t i = 0;
    // A null source skips the copy, so the field ends up as all NUL, the same as an empty string.
    if (src != nullptr)
        for (; i < valueLen && src[i] != '\0'; ++i)
            dst[i] = src[i];
    // Goes on from where the copy stopped, so a shorter value leaves nothing of a longer one
    // behind it.
    for (; i < valueLen; ++i)
        dst[i] = '\0';
}

// A setter's copy: at most min(n, valueLen) characters, the rest of the
// field (terminator slot included) zero.
void setField(char* dst, std::size_t fieldSize, std::size_t valueLen, const char* src, int n)
{
    // A negative n counts as zero and just clears the field; cast directly it would become a huge
    // length.
    std::size_t limit = n < 0 ? 0 : static_cast<std::size_t>(n);
    if (limit > valueLen)
        limit = valueLen;
    // The whole field is cleared first because boundedCopy() below pads only up to limit, which
    // may be shorter than the field. For the same reason src must not point into dst: it would be
    // erased before it is read.
    std::memset(dst, 0, fieldSize);
    boundedCopy(dst, src, limit);
}

// The scan is bounded because a field filled to its full width need not hold a NUL within
// valueLen.
std::string fieldValue(const char* field, std::size_t valueLen)
{
    std::size_t n = 0;
    while (n < valueLen && field[n] != '\0')
        ++n;
    return std::string(field, n);
}

// Compares as text: bytes behind a common NUL do not count. Two values that fill the width without
// a NUL are equal when all valueLen characters match.
bool boundedEqual(const char* a, const char* b, std::size_t valueLen)
{
    for (std::size_t i = 0; i < valueLen; ++i) {
        if (a[i] != b[i])
            return false;
        // Both bytes are known to be the same here, so testing one finds the end of both.
        if (a[i] == '\0')
            return true;
    }
    return true;
}

bool validIndex(int i, int count) { return i >= 0 && i < count; }

// Clears padding as well as members. It runs in the constructor body, after the members are built,
// and overwrites them bytewise, so it suits only flat types without virtual functions or members
// that own memory.
template <class T>
void zeroAll(T& t)
{
    std::memset(static_cast<void*>(&t), 0, sizeof t);
}

}  // namespace

// --- mtms ---------------------------------------------------------------

mtms::mtms() { zeroAll(*this); }

// Splits one string into eight characters of tm and up to seven of se. "12345678*ABCDEFG" and
// "12345678ABCDEFG" give the same record. Null or short input leaves se empty, since the delegated
// constructor has already zeroed everything.
mtms::mtms(const char* tmse) : mtms()
{
    if (tmse == nullptr)
        return;
    boundedCopy(tm, tmse, 8);
    // boundedCopy() does not write behind the eighth character; strlen() ends there because the
    // record was zeroed before.
    std::size_t len = std::strlen(tm);
    // Nothing follows the first eight characters, so there is no se to read, and tmse + 8 must not
    // be used when the string is shorter.
    if (len < 8 || std::strlen(tmse) <= 8)
        return;
    const char* rest = tmse + 8;
    if (*rest == '*')  // the printed form separates the two with '*'
        ++rest;
    boundedCopy(se, rest, 7);
}

// Either argument may be null, which leaves that field empty.
mtms::mtms(const char* tmText, const char* seText) : mtms()
{
    boundedCopy(tm, tmText, 8);
    boundedCopy(se, seText, 7);
}

// Copies the value widths only. What stood behind the first NUL in the source arrives as zeros,
// and a terminator slot keeps its own zero.
mtms& mtms::operator=(const mtms& o)
{
    if (this != &o) {
        boundedCopy(tm, o.tm, 8);
        boundedCopy(se, o.se, 7);
    }
    return *this;
}

// n is an upper limit, not an exact length: the copy also ends at a NUL in text and at the field's
// width. With n = 10, setSE() still stores at most seven characters.
void mtms::setTM(const char* text, int n) { setField(tm, sizeof tm, 8, text, n); }
void mtms::setSE(const char* text, int n) { setField(se, sizeof se, 7, text, n); }
std::string mtms::getTM() const { return fieldValue(tm, 8); }
std::string mtms::getSE() const { return fieldValue(se, 7); }

bool mtms::operator==(const mtms& o) const
{
    return boundedEqual(tm, o.tm, 8) && boundedEqual(se, o.se, 7);
}

// --- fru_stanza -----------------------------------------------------------

fru_stanza::fru_stanza() { zeroAll(*this); }

// Seven pointers of the same type follow each other, so swapped arguments compile without
// complaint; the order is ds, pn, ec, fn, sn, cc, yl. Longer texts are cut to the width and null
// gives an empty field.
fru_stanza::fru_stanza(const char* ds_, const char* pn_, const char* ec_, const char* fn_,
                       const char* sn_, const char* cc_, const char* yl_)
    : fru_stanza()
{
    boundedCopy(ds, ds_, 30);
    boundedCopy(pn, pn_, 12);
    boundedCopy(ec, ec_, 12);
    boundedCopy(fn, fn_, 12);
    boundedCopy(sn, sn_, 12);
    boundedCopy(cc, cc_, 4);
    boundedCopy(yl, yl_, 15);
}

// A field added to the struct needs its line here too, or assignment would silently keep the old
// value.
fru_stanza& fru_stanza::operator=(const fru_stanza& o)
{
    if (this != &o) {
        boundedCopy(ds, o.ds, 30);
        boundedCopy(pn, o.pn, 12);
        boundedCopy(ec, o.ec, 12);
        boundedCopy(fn, o.fn, 12);
        boundedCopy(sn, o.sn, 12);
        boundedCopy(cc, o.cc, 4);
        boundedCopy(yl, o.yl, 15);
    }
    return *this;
}

void fru_stanza::setDS(const char* t, int n) { setField(ds, sizeof ds, 30, t, n); }
void fru_stanza::setPN(const char* t, int n) { setField(pn, sizeof pn, 12, t, n); }
void fru_stanza::setEC(const char* t, int n) { setField(ec, sizeof ec, 12, t, n); }
void fru_stanza::setFN(const char* t, int n) { setField(fn, sizeof fn, 12, t, n); }
void fru_stanza::setSN(const char* t, int n) { setField(sn, sizeof sn, 12, t, n); }
void fru_stanza::setCC(const char* t, int n) { setField(cc, sizeof cc, 4, t, n); }
void fru_stanza::setYL(const char* t, int n) { setField(yl, sizeof yl, 15, t, n); }
std::string fru_stanza::getDS() const { return fieldValue(ds, 30); }
std::string fru_stanza::getPN() const { return fieldValue(pn, 12); }
std::string fru_stanza::getEC() const { return fieldValue(ec, 12); }
std::string fru_stanza::getFN() const { return fieldValue(fn, 12); }
std::string fru_stanza::getSN() const { return fieldValue(sn, 12); }
std::string fru_stanza::getCC() const { return fieldValue(cc, 4); }
std::string fru_stanza::getYL() const { return fieldValue(yl, 15); }

// --- smaVPD ---------------------------------------------------------------

// Every constructor zeroes the whole record, padding included, so that the
// files never carry stale memory.
smaVPD::smaVPD() { zeroAll(*this); }

// Unlike the other fields, the full array size is the value width, so a text that fills it is
// stored without a terminator. Read it through getTimestamp(), which is bounded by the same size,
// and not as a C string.
void smaVPD::setTimestamp(const char* text) { boundedCopy(timestamp, text, sizeof timestamp); }
std::string smaVPD::getTimestamp() const { return fieldValue(timestamp, sizeof timestamp); }

// --- bpaVPD ---------------------------------------------------------------

bpaVPD::bpaVPD() { zeroAll(*this); }

// Goes member by member, so nested records use their own bounded assignment, while the timestamp
// is copied byte for byte. Padding in the target is not touched and keeps the zeros from
// construction.
bpaVPD& bpaVPD::operator=(const bpaVPD& o)
{
    if (this == &o)
        return *this;
    loc_id = o.loc_id;
    std::memcpy(timestamp, o.timestamp, sizeof timestamp);
    frame_mtms = o.frame_mtms;
    bpc1_fru = o.bpc1_fru;
    bpc2_fru = o.bpc2_fru;
    for (int i = 0; i < 3; ++i) {
        bpr1_fru[i] = o.bpr1_fru[i];
        bpd1_fru[i] = o.bpd1_fru[i];
        bpr2_fru[i] = o.bpr2_fru[i];
        bpd2_fru[i] = o.bpd2_fru[i];
    }
    return *this;
}

void bpaVPD::setTimestamp(const char* text) { boundedCopy(timestamp, text, sizeof timestamp); }
std::string bpaVPD::getTimestamp() const { return fieldValue(timestamp, sizeof timestamp); }

// Valid indexes are 0 to 2. Anything else is dropped without a sign to the caller.
void bpaVPD::setBpr1(const fru_stanza& f, int i) { if (validIndex(i, 3)) bpr1_fru[i] = f; }
void bpaVPD::setBpd1(const fru_stanza& f, int i) { if (validIndex(i, 3)) bpd1_fru[i] = f; }
void bpaVPD::setBpr2(const fru_stanza& f, int i) { if (validIndex(i, 3)) bpr2_fru[i] = f; }
void bpaVPD::setBpd2(const fru_stanza& f, int i) { if (validIndex(i, 3)) bpd2_fru[i] = f; }
// A bad index returns an empty stanza, which a caller cannot tell from an entry that was never
// set.
fru_stanza bpaVPD::getBpr1(int i) const { return validIndex(i, 3) ? bpr1_fru[i] : fru_stanza(); }
fru_stanza bpaVPD::getBpd1(int i) const { return validIndex(i, 3) ? bpd1_fru[i] : fru_stanza(); }
fru_stanza bpaVPD::getBpr2(int i) const { return validIndex(i, 3) ? bpr2_fru[i] : fru_stanza(); }
fru_stanza bpaVPD::getBpd2(int i) const { return validIndex(i, 3) ? bpd2_fru[i] : fru_stanza(); }

// --- chassisVPD -----------------------------------------------------------

chassisVPD::chassisVPD() { zeroAll(*this); }

chassisVPD& chassisVPD::operator=(const chassisVPD& o)
{
    if (this == &o)
        return *this;
    loc_id = o.loc_id;
    sw_mtms = o.sw_mtms;
    sw_fru = o.sw_fru;
    dca1_fru = o.dca1_fru;
    dca2_fru = o.dca2_fru;
    // Each riser is taken apart so that riser_fru goes through fru_stanza's assignment.
    for (int i = 0; i < RISERS; ++i) {
        riser[i].nbr1 = o.riser[i].nbr1;
        riser[i].port1 = o.riser[i].port1;
        riser[i].nbr2 = o.riser[i].nbr2;
        riser[i].port2 = o.riser[i].port2;
        riser[i].riser_fru = o.riser[i].riser_fru;
    }
    std::memcpy(timestamp, o.timestamp, sizeof timestamp);
    return *this;
}

void chassisVPD::setTimestamp(const char* text) { boundedCopy(timestamp, text, sizeof timestamp); }
std::string chassisVPD::getTimestamp() const { return fieldValue(timestamp, sizeof timestamp); }

// The five riser setters each change one member of the entry and ignore an index outside 0 to
// RISERS - 1.
void chassisVPD::setRiser(const fru_stanza& f, int i) { if (validIndex(i, RISERS)) riser[i].riser_fru = f; }
void chassisVPD::setNeighbor1(loc_id_t l, int i) { if (validIndex(i, RISERS)) riser[i].nbr1 = l; }
void chassisVPD::setNeighbor2(loc_id_t l, int i) { if (validIndex(i, RISERS)) riser[i].nbr2 = l; }
void chassisVPD::setPort1(int port, int i) { if (validIndex(i, RISERS)) riser[i].port1 = port; }
void chassisVPD::setPort2(int port, int i) { if (validIndex(i, RISERS)) riser[i].port2 = port; }

fru_stanza chassisVPD::getRiser(int i) const
{
    return validIndex(i, RISERS) ? riser[i].riser_fru : fru_stanza();
}

// Hands out a copy, so changing it does not affect the record. An index out of range gives an
// all-zero struct.
riser_vpd_t chassisVPD::getRiserStruct(int i) const
{
    riser_vpd_t r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    // memcpy takes the entry with its padding, so the copy matches the stored bytes exactly, which
    // assigning the members would not ensure.
    if (validIndex(i, RISERS))
        std::memcpy(static_cast<void*>(&r), &riser[i], sizeof r);
    return r;
}

// --- printers -------------------------------------------------------------

std::ostream& printText(std::ostream& os, const char* field, std::size_t valueLen)
{
    // Stops at the first byte that is not printable and drops the rest. For 'A', 'B', 0x01, 'C' it
    // prints "AB", while fieldValue() would return all four. NUL ends it in the same way, so
    // padding is never printed.
    for (std::size_t i = 0; i < valueLen; ++i) {
        unsigned char c = static_cast<unsigned char>(field[i]);
        if (c < 0x20 || c > 0x7E)  // the POSIX locale's printable set
            break;
        os << static_cast<char>(c);
    }
    return os;
}

std::ostream& printLocation(std::ostream& os, loc_id_t loc)
{
    // The casts make narrow integer fields print as numbers; a uint8_t would otherwise go out as a
    // character. uid is labelled "slot" here.
    return os << " nwk " << unsigned(loc.network) << " plane " << unsigned(loc.plane)
              << " type " << unsigned(loc.type) << " frame " << unsigned(loc.frame) << " slot "
              << unsigned(loc.uid) << " chip " << unsigned(loc.chip) << " ";
}

// Writes the form that the one-string constructor splits again. That works back only when tm has
// its full eight characters, as the constructor cuts by position and does not search for the '*'.
std::ostream& operator<<(std::ostream& os, const mtms& m)
{
    printText(os, m.tm, 8);
    os << "*";
    return printText(os, m.se, 7);
}

// An empty field still leaves its separating space, so the line has six separators whatever is
// filled in.
std::ostream& operator<<(std::ostream& os, const fru_stanza& f)
{
    printText(os, f.ds, 30) << " ";
    printText(os, f.pn, 12) << " ";
    printText(os, f.ec, 12) << " ";
    printText(os, f.fn, 12) << " ";
    printText(os, f.sn, 12) << " ";
    printText(os, f.cc, 4) << " ";
    return printText(os, f.yl, 15);
}

std::ostream& operator<<(std::ostream& os, const chassisVPD& c)
{
    os << "location id: ";
    printLocation(os, c.loc_id) << "\n";
    os << "switch mtms:\n " << c.sw_mtms << "\n";
    os << "switch fru: \n " << c.sw_fru << "\n";
    os << "dca1 fru: \n " << c.dca1_fru << "\n";
    os << "dca2 fru: \n " << c.dca2_fru << "\n";
    os << "riser card data include neighbor info:  " << "\n";
    // Every riser entry is printed, unset ones too; those show zeros for location and port and a
    // blank stanza.
    for (const riser_vpd_t& r : c.riser) {
        os << "\nneighbor1: ";
        printLocation(os, r.nbr1) << " port " << int32_t(r.port1) << "\nneighbor2: ";
        printLocation(os, r.nbr2) << " port " << int32_t(r.port2) << "\nriser fru: " << r.riser_fru
                                  << "\n";
    }
    printText(os, c.timestamp, sizeof c.timestamp);
    return os << std::endl;
}

// The lines carry no index: first come the bpc1, bpr1 and bpd1 stanzas under "bpa1", then the
// second set under "bpa2". Position is the only thing that tells the three bpr or bpd entries
// apart, so the order must stay.
std::ostream& operator<<(std::ostream& os, const bpaVPD& b)
{
    os << "location id:   ";
    printLocation(os, b.loc_id) << "\n";
    os << "frame mtms:    " << b.frame_mtms << "\n";
    os << "bpa1: " << " \n";
    os << "bpc fru:       " << b.bpc1_fru << "\n";
    for (const fru_stanza& f : b.bpr1_fru)
        os << "bpr fru:       " << f << " \n";
    for (const fru_stanza& f : b.bpd1_fru)
        os << "bpd fru:       " << f << " \n";
    os << "bpa2: " << "\n" << "bpc fru:      " << b.bpc2_fru << "\n";
    for (const fru_stanza& f : b.bpr2_fru)
        os << "bpr fru:       " << f << " \n";
    for (const fru_stanza& f : b.bpd2_fru)
        os << "bpd fru:       " << f << " \n";
    // The size is passed because a full timestamp has no terminator to stop at.
    printText(os, b.timestamp, sizeof b.timestamp);
    return os << std::endl;
}
