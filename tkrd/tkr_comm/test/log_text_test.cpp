// The hand-made number and dump formatting of the log records must give the
// bytes printf and the streams gave: each is compared with that form over a
// table of values.

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <string>

#include "HwWire.h"
#include "LogText.h"
#include "MSG.h"
#include "MSGTIMETBL.h"
#include "TKR_Glob.h"

namespace {

// Runs each value through each width and compares with "%0*llx". The width is a minimum: 0xa at
// width 4 gives "000a", while 0x100 at width 2 keeps its three digits. The leading "<" proves that
// hex appends to the string and leaves what was there.
TEST(LogText, HexAsPrintf)
{
    // The table crosses the 32-bit boundary (0xffffffff, 0x100000000) and ends with sixteen f
    // digits, so a cut to 32 bits anywhere in the conversion shows up.
    const uint64_t values[] = {0, 1, 9, 0xa, 0xf, 0x10, 0xff, 0x100, 0xabcdef, 0x7fffffff, 0x80000000u,
                               0xffffffffu, 0x100000000ull, 0x123456789abcdefull, ~0ull};
    for (uint64_t v : values) {
        for (int width : {0, 1, 2, 4, 8, 16, 20}) {
            char want[40];
            snprintf(want, sizeof want, "%0*llx", width, static_cast<unsigned long long>(v));
            std::string got = "<";
            logtext::hex(got, v, width);
            EXPECT_EQ(got, std::string("<") + want) << v << " width " << width;
        }
    }
}

TEST(LogText, DecAsPrintf)
{
    // LLONG_MIN and INT_MIN matter because their magnitude does not fit the signed type: a
    // conversion that simply negates the value would overflow on them.
    const long long signedValues[] = {0, 1, -1, 9, 10, -10, 99, 12345, -12345, INT_MAX, INT_MIN,
                                      LLONG_MAX, LLONG_MIN};
    for (long long v : signedValues) {
        std::string got;
        logtext::dec(got, v);
        EXPECT_EQ(got, std::to_string(v));
        // Values that fit are converted a second time as int, since the argument type can select
        // different code. Outside this range the cast would change the value, so the comparison
        // would mean nothing.
        if (v >= INT_MIN && v <= INT_MAX) {
            std::string asInt;
            logtext::dec(asInt, static_cast<int>(v));
            char want[24];
            snprintf(want, sizeof want, "%d", static_cast<int>(v));
            EXPECT_EQ(asInt, want);
        }
    }
    const unsigned long long unsignedValues[] = {0, 7, 100, 4294967295ull, 18446744073709551615ull};
    for (unsigned long long v : unsignedValues) {
        std::string got;
        logtext::dec(got, v);
        EXPECT_EQ(got, std::to_string(v));
    }
    // Narrow types must come out as numbers, not characters. Both calls write to one string, so
    // "255-32768" also shows that the second call appends.
    std::string small;
    logtext::dec(small, static_cast<unsigned char>(255));
    logtext::dec(small, static_cast<short>(-32768));
    EXPECT_EQ(small, "255-32768");
}

// The reference is the stream, not printf, because they differ on negative numbers. A stream with
// default alignment puts the fill before the sign: -5 at width 3 with '0' gives "0-5", where
// "%03d" would give "-05".
TEST(LogText, PaddedDecAsTheStream)
{
    const long values[] = {0, 5, -5, 42, -42, 999, -999, 1000, 123456789, -123456789};
    for (long v : values) {
        for (int width : {0, 1, 2, 3, 6}) {
            for (char fillChar : {'0', ' '}) {
                std::ostringstream os;
                os << std::setfill(fillChar) << std::setw(width) << v;
                std::string got;
                logtext::dec(got, v, width, fillChar);
                EXPECT_EQ(got, os.str()) << v << " width " << width;
            }
        }
    }
}

// The cached text follows the value asked, also when values alternate.
TEST(LogText, ClockTextAsStrftime)
{
    // 3661 twice in a row asks for a repeat; its later return after another value, and that of 0,
    // would expose text kept from the value between. Both sides use the process's own time zone,
    // so the test needs no fixed one.
    const time_t times[] = {0, 1, 59, 3661, 3661, 86399, 1798386335, 3661, 1798386336, 0, 2147483647};
    for (time_t t : times) {
        struct tm tmv;
        ASSERT_NE(localtime_r(&t, &tmv), nullptr);
        char want[32];
        strftime(want, sizeof want, "%H:%M:%S ", &tmv);
        EXPECT_STREQ(logtext::clockText(t), want) << t;
    }
}

// ---- the dumps, against the stream code they replace

void oldLocalTime(std::ostream& os, long secs)
{
    time_t t = time_t(secs);
    struct tm tmv;
    char buf[32];
    if (localtime_r(&t, &tmv) == nullptr || strftime(buf, sizeof buf, "%T ", &tmv) == 0) buf[0] = 0;
    os << buf;
}

// Sets no number base itself: the fields come out in hex because the callers have already put
// std::hex on the stream.
void oldLoc(std::ostream& os, const loc_id_t& l)
{
    os << "\n\tloc_id: " << " nwk " << unsigned(l.network) << " plane " << unsigned(l.plane) << " type "
       << unsigned(l.type) << " frame " << unsigned(l.frame) << " cage " << unsigned(l.uid) << " chip "
       << unsigned(l.chip) << " ";
}

// Prints at most 1400 bytes, 25 to a row. The break follows each full row even when no byte comes
// after it, so a length of 25 ends in newline and tab. The base is the caller's.
void oldPayload(std::ostream& os, const uint8_t* p, size_t len, char fill)
{
    os << "\n\tpayload:";
    if (len > 1400) len = 1400;
    char oldFill = os.fill(fill);
    for (size_t i = 0; i < len; ++i) {
        // setw holds for one output and must be repeated for each byte, whereas the fill character
        // stays set until it is restored after the loop.
        os << "[" << std::setw(2) << unsigned(p[i]) << "]";
        if ((i + 1) % 25 == 0) os << "\n\t";
    }
    os.fill(oldFill);
}

// Reference text for a transfer record. All numbers are hex, the length included, so 26 bytes read
// "length:1a". Payload bytes are padded with '0', unlike those of oldMsgDump, which uses a space.
std::string oldXferDump(const XFER_MSG& x)
{
    std::ostringstream os;
    os << std::hex;
    os << "\tXFERMSG " << x.hw.start << " LIFE:";
    oldLocalTime(os, long(x.life.tv_sec));
    os << " Major:" << unsigned(x.hw.major) << " Minor:" << unsigned(x.hw.minor) << ", seqnum:" << x.hw.seqnum
       << ", ip:" << x.hw.ip;
    os << "\n\tmsgtype:" << unsigned(x.hw.msgtype) << ", id:" << unsigned(x.hw.id) << ", vport:" << x.hw.vport
       << ", cage:" << unsigned(x.hw.cageid) << ", length:" << x.hw.length << " user1 " << unsigned(x.hw.user1)
       << " user2 " << unsigned(x.hw.user2);
    oldLoc(os, x.hw.loc);
    oldPayload(os, x.payload, x.hw.length, '0');
    return os.str();
}

// Reference text for a message. The flags in extra are set first and survive std::hex, which
// changes just the base, so uppercase still applies to the digits. The type, queue and error texts
// come from the same functions the program uses; this comparison therefore does not check their
// wording.
std::string oldMsgDump(const MSG& m, std::ios::fmtflags extra = {})
{
    std::ostringstream os;
    os.setf(extra);
    std::string rc;
    MSG_Err_String(m.returncode, rc);
    os << std::hex;
    os << "MSG DUMP START: TID:" << m.tid << " Tseq:" << m.tseq << " -----------------------------------";
    os << "\n\tMSG " << m.msgstart << " msgstate " << m.msgstate << " msgopcode " << m.msgopcode << " retry "
       << m.retry << " clientfd " << m.clientfd << " returncode " << rc;
    os << "\n\tXFER " << m.hw.start << " LIFE:";
    oldLocalTime(os, long(m.life.tv_sec));
    os << " Major:" << unsigned(m.hw.major) << " Minor:" << unsigned(m.hw.minor) << ", seqnum:" << m.hw.seqnum
       << ", ip:" << m.hw.ip;
    os << "\n\tmsgtype:" << unsigned(m.hw.msgtype) << "-" << m.msgtypestr() << ", id:" << unsigned(m.hw.id)
       << m.msgqidstr() << ", vport:" << m.hw.vport << ", cageid:" << unsigned(m.hw.cageid)
       << ", length:" << m.hw.length << " user1 " << unsigned(m.hw.user1) << " user2 " << unsigned(m.hw.user2);
    oldLoc(os, m.hw.loc);
    oldPayload(os, m.payload, m.hw.length, ' ');
    return os.str();
}

// Header values from zero to each field's largest, and payload lengths
// around the row end and the 1400-byte cut.
struct Head {
    uint32_t start, seqnum, ip, vport, locWord;
    uint8_t major, minor, msgtype, id, cageid, user1, user2;
    uint16_t length;
    long life;
};
// Lengths 1401 and 4096 must print the same number of bytes as 1400. Types 251 and 0xff lie above
// 250, the last index oldTimeLine accepts for a type name.
const Head kHeads[] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {HW_START, 0x3c, 0xc0000202, 0x204, 0x00065040, 0x40, 0x57, 74, 8, 4, 0, 0, 10, 1798386335},
    {HW_START, 0x7fffffff, 0x0a010203, 0x21, 0x51123456u, 0x80, 0x58, 80, 1, 3, 1, 2, 25, 3661},
    {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     26, 86399},
    {HW_START, 0x10, 0x7f000001, 0, 0x00101f7, 0x10, 0x1a, 2, 9, 0, 0x10, 0xf, 1400, 0},
    {HW_START, 0x11, 0x7f000001, 5, 0x0ffffff, 0x20, 0x1, 0xa2, 3, 0xa, 9, 0xa, 1401, 2147483647},
    {HW_START, 0x12, 0x7f000001, 5, 0x0000001, 0x20, 0x1, 251, 7, 0xa, 9, 0xa, 4096, 60},
};

// Works for both record types because they share the member names used here.
template <class T>
void fill(T& x, const Head& h)
{
    x.hw.start = h.start;
    x.hw.seqnum = h.seqnum;
    x.hw.ip = h.ip;
    x.hw.vport = h.vport;
    x.hw.loc = loc_id_t::fromWord(h.locWord);
    x.hw.major = h.major;
    x.hw.minor = h.minor;
    x.hw.msgtype = h.msgtype;
    x.hw.id = h.id;
    x.hw.cageid = h.cageid;
    x.hw.user1 = h.user1;
    x.hw.user2 = h.user2;
    x.hw.length = h.length;
    x.life = {h.life, 0};
    // Fills the whole payload, whatever the length says. As 37 is odd, 256 successive bytes take
    // all values; i / 256 shifts the next block by one, and seqnum sets the start. With seqnum
    // 0x3c, byte 0 is 60, byte 1 is 97 and byte 256 is 61.
    for (size_t i = 0; i < sizeof x.payload; ++i) x.payload[i] = static_cast<uint8_t>(i * 37 + i / 256 + h.seqnum);
}

// The string form, the TKR_Glob function and the stream form must all give one and the same text.
TEST(LogText, TransferDumpAsTheStream)
{
    for (const Head& h : kHeads) {
        XFER_MSG x;
        fill(x, h);
        const std::string want = oldXferDump(x);
        std::string text;
        x.dumpText(text);
        EXPECT_EQ(text, want) << "seq " << h.seqnum;
        EXPECT_EQ(TKR_Glob::XferDump(x), want);
        std::ostringstream os;
        x.dump(os);
        EXPECT_EQ(os.str(), want);
    }
}

TEST(LogText, MessageDumpAsTheStream)
{
    // Negative numbers are here because a hex stream prints them in two's complement: an int of -2
    // reads fffffffe, a short of -1 reads ffff.
    const struct {
        int32_t tid, clientfd, returncode;
        int16_t tseq, msgstate, msgopcode, retry;
    } fields[] = {
        {0, -1, 0, 0, 0, 0, 0},
        {0x1234, 7, 1, 3, 2, 1, 3},
        {-2, -1, 4, -1, -3, -32768, 32767},
        {INT_MAX, INT_MIN, 99, 0x7fff, 0x10, 0xab, -1},
    };
    size_t n = 0;
    for (const Head& h : kHeads) {
        // The seven headers cycle through the four rows, so the header with all bits set meets the
        // row holding INT_MAX and INT_MIN.
        const auto& f = fields[n++ % (sizeof fields / sizeof fields[0])];
        MSG m;
        fill(m, h);
        m.tid = f.tid;
        m.clientfd = f.clientfd;
        m.returncode = f.returncode;
        m.tseq = f.tseq;
        m.msgstate = f.msgstate;
        m.msgopcode = f.msgopcode;
        m.retry = f.retry;
        const std::string want = oldMsgDump(m);
        std::ostringstream os;
        m.dump(os);
        EXPECT_EQ(os.str(), want) << "seq " << h.seqnum;
        // In a stream set otherwise the dump is what the stream code gave.
        std::ostringstream upper;
        upper.setf(std::ios::uppercase);
        m.dump(upper);
        EXPECT_EQ(upper.str(), oldMsgDump(m, std::ios::uppercase)) << "seq " << h.seqnum;
    }
}

// The timing file's record line, against the stream code it replaces.
std::string oldTimeLine(const MSGTIME& t)
{
    std::ostringstream os;
    os.fill('0');
    os << "Seq#" << std::hex << std::setw(4) << t.seqnum << std::dec << " took " << std::setw(2)
       << t.latency.tv_sec << "Sec " << std::setw(3) << t.latency.tv_usec / 1000 << "ms "
       << " Qlen: " << std::setw(2) << t.qlen << " Retry: " << unsigned(t.retry) << " Busy: " << unsigned(t.busy)
       << " Error: " << t.returncode << " " << MSG_TYPE_STRINGS[t.msgtype > 250 ? 0 : t.msgtype]
       << QID_STRINGS[t.qid > 9 ? 9 : t.qid] << " f" << std::hex << t.location.frame << "-" << t.location.uid;
    return os.str();
}

TEST(LogText, TimingLineAsTheStream)
{
    // Covers numbers wider than their field (0x12345, queue length 123), type 255 and queue 12 for
    // the name limits, and negative times: -1000 microseconds become -1, printed "0-1" at width 3.
    const struct {
        int32_t seqnum, qlen, returncode;
        long sec, usec;
        uint8_t type, qid, retry, busy;
        uint32_t locWord;
    } rows[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0x1a, 2, 2, 1, 200000, 20, 1, 2, 1, 0x00012030},
        {0x12345, 123, -7, 0, 999999, 80, 3, 255, 255, 0x00fffff0},
        {0x7fffffff, 99, 4, 240, 1000, 255, 12, 0, 0, 0xffffffffu},
        {-1, -3, INT_MIN, -10, 500000, 1, 8, 1, 0, 0x00001010},
        {10, 0, 0, -1, -1000, 20, 9, 0, 3, 0x00101020},
    };
    for (const auto& r : rows) {
        MSGTIME t;
        t.seqnum = r.seqnum;
        t.qlen = r.qlen;
        t.returncode = r.returncode;
        t.latency = {r.sec, r.usec};
        t.msgtype = r.type;
        t.qid = r.qid;
        t.retry = r.retry;
        t.busy = r.busy;
        t.location = loc_id_t::fromWord(r.locWord);
        std::ostringstream os;
        os << t;
        EXPECT_EQ(os.str(), oldTimeLine(t)) << "seq " << r.seqnum;
    }
}

}  // namespace
