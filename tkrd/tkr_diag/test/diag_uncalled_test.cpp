// The diagnostics' routines that no path of the system calls, run on the
// test's own thread against the register bench: the riser checks, the far
// end read, the port enables, the cage LED, a service processor's table
// file, the request builders and the two log files.

#include <gtest/gtest.h>

#include <cctype>
#include <memory>

#include "DiagRig.h"

namespace {

using namespace diagrig;

// The bench with its dispatcher stopped, so that the replies are left for
// the routine under test; the responder also serves the riser self-test
// and a service processor's table file.
class DiagUncalled : public Rig {
protected:
    void SetUp() override
    {
        Rig::SetUp();
        // Rig::SetUp has started a dispatcher that would take replies from the same queue as the
        // routine under test. The wait for its end comes before clearRequests, so the request
        // numbering starts afresh for the test.
        MSG* x = new Tkr_MSG();
        x->hw.msgtype = TK_TKREXIT;
        MSGtbl::msgtbl[DIAGS_MSGQ].PutMsg(x);
        ASSERT_TRUE(lumotest::waitFor([this] { return ended.load(); }));
        clearRequests();
        diagCaptureStart();
    }

    // Puts the exit message where the next reply wait takes it first.
    static void exitNow()
    {
        MSG* x = new Tkr_MSG();
        x->hw.msgtype = TK_TKREXIT;
        MSGtbl::msgtbl[DIAGS_MSGQ].PutMsg(x);
    }
    // Copies the recorded requests of one type in the order they were sent, so that a test can
    // check counts and positions.
    std::vector<Req> ofType(uint8_t type)
    {
        std::vector<Req> out;
        for (const Req& r : requests())
            if (r.type == type) out.push_back(r);
        return out;
    }
    // An empty string is found in any text, so a case whose trace is "" makes no demand on the
    // trace.
    bool traced(const std::string& s) { return traces().find(s) != std::string::npos; }

    Diags d;
    std::atomic<uint32_t> riserSig{0x28279BE6};
    // Counts down with each reply of whatever type, whereas refuseReads below counts down on table
    // reads alone and lets the open before them succeed.
    std::atomic<int> refuse{0};     // the next replies carry returncode 2
    std::atomic<int> refuseReads{0};   // the next read replies carry returncode 2
    std::atomic<int> foreign{0};    // reply number n comes from another console
    std::vector<uint8_t> file;      // the table file the service processor holds

private:
    void answerOther(MSG* m, Req& r) override
    {
        // The request's bytes are kept before the reply is written, because the reply reuses the
        // same buffer: in a table read, bytes 16 to 19 hold the count asked for and are then
        // overwritten with the count given.
        r.payload.assign(m->payload, m->payload + 24);
        if (auto* b = dynamic_cast<DcaRiserBist_MSG*>(m)) {
            // Four words from offset 15 end at 15 + 16 = 31, the length set below; the signature
            // is the second word, at 19.
            b->dca.wordcnt = 4;
            wire::put32be(b->payload + 15, 0);
            wire::put32be(b->payload + 19, riserSig);
            b->hw.length = 31;
        } else if (m->hw.msgtype == CSP_OPENREADTABLE) {
            wire::put32be(m->payload + 12, uint32_t(file.size()));
            m->hw.length = 16;
        } else if (m->hw.msgtype == CSP_READTBL) {
            const size_t off = wire::get32be(m->payload + 12), cnt = wire::get32be(m->payload + 16);
            // An offset at or past the end of the file gives no bytes instead of wrapping the
            // unsigned subtraction. A 100-byte file asked for 100 bytes from 0 gives n = 100 and a
            // reply length of 120.
            const size_t n = off < file.size() ? std::min(cnt, file.size() - off) : 0;
            wire::put32be(m->payload + 16, uint32_t(n));
            if (n) std::memcpy(m->payload + 20, file.data() + off, n);
            m->hw.length = uint16_t(20 + n);
        }
    }
    // n numbers the requests from 1 since the last clearRequests, so the default 0 in foreign or
    // expireAt matches none of them.
    bool deliver(MSG* m, const Req&, int n) override
    {
        m->hw.ip = n == foreign ? TKR_Glob::myip + 1 : TKR_Glob::myip;
        if (n == expireAt) m->returncode = 2;
        if (refuse > 0) {
            --refuse;
            m->returncode = 2;
        }
        if (m->hw.msgtype == CSP_READTBL && refuseReads > 0) {
            --refuseReads;
            m->returncode = 2;
        }
        return true;
    }
};

// A signature that differs and a refused request both give 10 and are told apart by the trace; a
// reply from another console gives 7, and a port without a riser slot gives -1 before anything is
// sent.
TEST_F(DiagUncalled, RiserSelfTestOfThePortsSlot)
{
    struct Case {
        const char* what;
        uint32_t sig;
        int refuse, foreign;
        unsigned chip, port;
        int rc;
        // Chip 1 port 2 leads to slot 5 and chip 3 port 1 to slot 2; 0 means that no request may
        // go out.
        int slot;   // the riser asked, 0 none
        const char* trace;
    };
    const Case cases[] = {
        {"good signature", 0x28279BE6, 0, 0, 1, 2, 0, 5, ""},
        {"port 1 of chip 3", 0x28279BE6, 0, 0, 3, 1, 0, 2, ""},
        {"bad signature", 0x12345678, 0, 0, 1, 2, 10, 5, "Riser 5 signature 12345678 does not match expected 28279be6"},
        {"refused request", 0x28279BE6, 1, 0, 1, 2, 10, 5, "Riser 5 self-test failed, rc = 2"},
        {"reply of another console", 0x28279BE6, 0, 1, 1, 2, 7, 5, "Unexpected request (75) originated from Kavu"},
        {"port without a riser", 0x28279BE6, 0, 0, 1, 5, -1, 0, "chip 1 port 5 has no riser slot."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearRequests();
        diagCaptureStart();
        riserSig = c.sig;
        refuse = c.refuse;
        foreign = c.foreign;
        loc_id_t l = chipLoc(c.chip);
        EXPECT_EQ(d.readRiserBIST(l, int(c.port)), c.rc);
        const auto reqs = ofType(DCA_RISERBIST);
        ASSERT_EQ(reqs.size(), c.slot ? 1u : 0u);
        if (c.slot) {
            EXPECT_EQ(reqs[0].loc, l);
            EXPECT_EQ(reqs[0].payload[7], c.slot);   // the riser's JTAG ring
        }
        EXPECT_TRUE(traced(c.trace)) << traces();
        // foreign is a request number and stays set until cleared, unlike refuse, which the reply
        // itself has used up.
        foreign = 0;
    }
}

// Each port has two bits in register 0x31, port p at shift 30 - 2p: 0 is a bridge chip, 1 optics,
// 2 a standard riser, 3 no riser. The finding is only traced; the routine returns 0 for all four
// and keeps other codes for failed reads.
TEST_F(DiagUncalled, RiserSeatingReadsThePortsField)
{
    struct Case {
        const char* what;
        unsigned port;
        // For port 7 the shift is 16, so 0x00020000 gives 2, a standard riser. 0x000C0000 fills
        // port 6's bits 18 and 19 and leaves port 7 at 0, a bridge chip.
        uint32_t reg31;
        int rc;
        const char* trace;
    };
    const Case cases[] = {
        {"bridge chip", 0, 0x3FFFFFFF, 0, "Bridge chip installed, chip 2 port 0."},
        {"optics", 0, 0x40000000, 0, "Undefined (probably optics) riser."},
        {"standard riser", 0, 0x80000000, 0, "Standard riser installed, chip 2 port 0."},
        {"no riser", 0, 0xC0000000, 0, "No riser found, chip 2 port 0 results 0xc0000000."},
        {"port 7 is the lowest field", 7, 0x00020000, 0, "Standard riser installed, chip 2 port 7."},
        {"port 7 beside a full port 6", 7, 0x000C0000, 0, "Bridge chip installed, chip 2 port 7."},
        {"port 3", 3, 0x03000000, 0, "No riser found, chip 2 port 3 results 0x3000000."},
    };
    const loc_id_t l = chipLoc(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearRequests();
        diagCaptureStart();
        setReg(l, 0x31, c.reg31);
        loc_id_t x = l;
        EXPECT_EQ(d.testRiserSeating(x, int(c.port)), c.rc);
        EXPECT_TRUE(traced(c.trace)) << traces();
        const auto reads = ofType(DCA_SWJTAGREAD);
        ASSERT_EQ(reads.size(), 1u);
        // The read is addressed by a mask with one bit per chip, here bit 2 for chip 2.
        EXPECT_EQ(reads[0].chipmask, 1u << 2);
        ASSERT_EQ(reads[0].regs.size(), 1u);
        EXPECT_EQ(reads[0].regs[0].addr, 0x31u);
    }
    loc_id_t x = l;
    clearRequests();
    // A reply from another console gives 7 and an expired read gives 8, the same pair of codes
    // that the far end read and the port enables return for their reads.
    foreign = 1;
    EXPECT_EQ(d.testRiserSeating(x, 0), 7);
    foreign = 0;
    clearRequests();
    expireAt = 1;
    EXPECT_EQ(d.testRiserSeating(x, 0), 8);
    expireAt = 0;
}

TEST_F(DiagUncalled, FarEndAsTheChipsAnnounceIt)
{
    const loc_id_t near = chipLoc(1), far = chipLoc(3, 2);
    // Register 0x94 + p holds the location word that port p hears from its neighbour, so port 2 is
    // 0x96.
    setReg(near, 0x96, far.word());             // chip 1 port 2 hears cage 2 chip 3
    setReg(far, 0x95, near.word());             // whose port 1 hears chip 1 back
    // Port 0 of the far chip names a different chip, so the search must pass over it and answer
    // port 1.
    setReg(far, 0x94, chipLoc(6).word());
    // An adapter's cage sits one nibble too high in the chip's register.
    const uint32_t a = adapterLoc().word();
    // Clears both nibbles of the mask 0xFF0 and puts the cage nibble one place higher, so a cage
    // of 1 moves from 0x010 to 0x100. The routine has to undo this, since the case expects plain
    // adapterLoc() back.
    setReg(chipLoc(5), 0x94, (a & ~0xFF0u) | ((a & 0x0F0u) << 4));
    setReg(chipLoc(6), 0x97, chipLoc(4, 2).word());   // nobody there points back
    plug(chipLoc(2), 3, true);

    struct Case {
        const char* what;
        loc_id_t loc;
        int port;
        int rc;
        loc_id_t nbr;
        int nport;
        // Two reads where a switch chip was announced and its ports had to be searched; one where
        // the first read already settles the answer, as for an adapter, a wrap plug or no
        // neighbour.
        size_t reads;
        const char* trace;
    };
    // This location and port 9 are put into the outputs before the call. The cases without a
    // neighbour expect them back, which shows that the outputs were left alone; that includes the
    // wrap plug, although it returns 0.
    const loc_id_t none = chipLoc(0, 3);
    const Case cases[] = {
        {"switch cable", near, 2, 0, far, 1, 2, ""},
        {"adapter neighbour has port 0", chipLoc(5), 0, 0, adapterLoc(), 0, 1, ""},
        {"wrap plug", chipLoc(2), 3, 0, none, 9, 1,
         "A wrap plug is installed on chip 2, port 3  riser slot 13, riser port 2."},
        {"no port points back", chipLoc(6), 3, -1, none, 9, 2, "points back to chip 6 port 3."},
        {"nothing announced", chipLoc(7), 1, -1, none, 9, 1, "chip 7 port 1 announces no neighbour."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearRequests();
        diagCaptureStart();
        loc_id_t l = c.loc, nbr = none;
        int nport = 9;
        EXPECT_EQ(d.getNeighLocId(l, c.port, nbr, nport), c.rc);
        EXPECT_EQ(nbr, c.nbr);
        EXPECT_EQ(nport, c.nport);
        EXPECT_TRUE(traced(c.trace)) << traces();
        const auto reads = ofType(DCA_SWJTAGREAD);
        ASSERT_EQ(reads.size(), c.reads);
        // One register of the 0x0B group serves two ports, hence the division: port 3 reads 0x34,
        // 0x0C and 0x97.
        const std::vector<uint32_t> first = {0x34, 0x0B + uint32_t(c.port) / 2, 0x94 + uint32_t(c.port)};
        ASSERT_EQ(reads[0].regs.size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(reads[0].regs[i].addr, first[i]);
        if (c.reads == 2) {
            // The second read must go to the chip named by the announced word. Its nine registers
            // are 0x34 and then 0x94 to 0x9B, one for each of the eight ports.
            EXPECT_EQ(reads[1].loc.uid, loc_id_t::fromWord(reg(c.loc, 0x94 + uint32_t(c.port))).uid);
            ASSERT_EQ(reads[1].regs.size(), 9u);
            EXPECT_EQ(reads[1].regs[0].addr, 0x34u);
            EXPECT_EQ(reads[1].regs[8].addr, 0x9Bu);
        }
    }
    loc_id_t l = near, nbr;
    int nport = 0;
    clearRequests();
    foreign = 2;   // the far chip's answer
    EXPECT_EQ(d.getNeighLocId(l, 2, nbr, nport), 7);
    foreign = 0;
    clearRequests();
    expireAt = 1;
    EXPECT_EQ(d.getNeighLocId(l, 2, nbr, nport), 8);
    expireAt = 0;
}

TEST_F(DiagUncalled, PortEnableTouchesOnlyThePortsBits)
{
    // Disabling port 7 takes 0x8000 >> 7 = 0x0100 out of 0xFFFF, giving 0xFEFF, and sets
    // 0x01000000 in 0x20. Enabling port 0 with 0x81000000 in 0x20 clears its own top bit and must
    // leave 0x01000000, port 7's disable.
    struct Case {
        const char* what;
        bool enable;
        int port;
        uint32_t r1f, r20;           // before
        uint32_t want1f, want20;     // written
    };
    // Port p's link enable in 0x1F is 0x8000 >> p, as the link check reads
    // it; its full disable in 0x20 is 0x80000000 >> p.
    const Case cases[] = {
        {"disable port 0", false, 0, 0x0000FFFF, 0x00000000, 0x00007FFF, 0x80000000},
        {"disable port 7", false, 7, 0x0000FFFF, 0x00000000, 0x0000FEFF, 0x01000000},
        {"enable port 0", true, 0, 0x00007FFF, 0x81000000, 0x0000FFFF, 0x01000000},
        {"enable port 7", true, 7, 0x0000FEFF, 0x81000000, 0x0000FFFF, 0x80000000},
        {"enable an enabled port", true, 3, 0x0000FFFF, 0x00000000, 0x0000FFFF, 0x00000000},
    };
    const loc_id_t l = chipLoc(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setReg(l, 0x1F, c.r1f);
        setReg(l, 0x20, c.r20);
        clearRequests();
        loc_id_t x = l;
        EXPECT_EQ(c.enable ? d.enablePort(x, c.port) : d.disablePort(x, c.port), 0);
        EXPECT_EQ(reg(l, 0x1F), c.want1f);
        EXPECT_EQ(reg(l, 0x20), c.want20);
        const auto w = writesTo(l);
        // Both registers travel in a single write request, 0x1F first, so a failed request cannot
        // leave one sent without the other.
        ASSERT_EQ(w.size(), 1u);
        ASSERT_EQ(w[0].regs.size(), 2u);
        EXPECT_EQ(w[0].regs[0].addr, 0x1Fu);
        EXPECT_EQ(w[0].regs[1].addr, 0x20u);
    }
    // The routine reads both registers and then writes them back, so request 1 is the read and
    // request 2 the write. An expired read gives 8 and an expired write 9, while a reply from
    // another console gives 7 at either step.
    struct Fail {
        const char* what;
        int foreignAt, expire;
        int rc;
        size_t writes;
    };
    const Fail fails[] = {
        {"read from another console", 1, 0, 7, 0},
        {"read expired", 0, 1, 8, 0},
        {"write from another console", 2, 0, 7, 1},
        {"write expired", 0, 2, 9, 1},
    };
    for (const Fail& f : fails) {
        SCOPED_TRACE(f.what);
        clearRequests();
        foreign = f.foreignAt;
        expireAt = f.expire;
        loc_id_t x = l;
        EXPECT_EQ(d.disablePort(x, 1), f.rc);
        // After a failed read no write may follow, as there is no current value to change one
        // port's bits in.
        EXPECT_EQ(writesTo(l).size(), f.writes);
    }
    foreign = 0;
    expireAt = 0;
}

// Flash and stop send the same request and differ in the action byte, 1 or 0.
TEST_F(DiagUncalled, CageLedThroughThePowerController)
{
    struct Case {
        const char* what;
        bool flash;
        int foreignAt;
        int rc;
    };
    const Case cases[] = {
        {"flash", true, 0, 0},
        {"stop", false, 0, 0},
        {"flash answered by another console", true, 1, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearRequests();
        diagCaptureStart();
        foreign = c.foreignAt;
        loc_id_t l = chipLoc(3, 2);
        EXPECT_EQ(c.flash ? d.flashLED(l, 1) : d.stopFlashLED(l, 1), c.rc);
        const auto reqs = ofType(BPA_LEDCONTROL);
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].loc.frame, 1u);
        EXPECT_EQ(reqs[0].payload[2], 2u);                 // the cage
        EXPECT_EQ(reqs[0].payload[4], c.flash ? 1u : 0u);  // the action
        // The handling trace must appear when the answer was accepted and must be absent when it
        // came from another console.
        EXPECT_EQ(traced("Handling response to LED Control cage 2."), c.rc == 0) << traces();
    }
    foreign = 0;
}

// A link data test record of `size` bytes with its fields set.
std::vector<uint8_t> linkDataFile(size_t size)
{
    // Built with at least 64 bytes because the last field ends at offset 64; the final resize then
    // cuts it down, to 20 bytes for the short record. Bytes that no field covers stay 0xEE.
    std::vector<uint8_t> f(std::max<size_t>(size, 64), 0xEE);
    wire::put32be(f.data() + 4, 0x72);
    wire::put32be(f.data() + 8, 0x73);
    wire::put64be(f.data() + 24, 0x0F00000000000001ull);
    wire::put64be(f.data() + 32, 0xA5A5A5A5A5A5A5A5ull);
    // Expected and actual data differ in the last digit, and executed (3) differs from completed
    // (2), so a trace that swapped either pair would not match.
    wire::put64be(f.data() + 40, 0x1111222233334444ull);
    wire::put64be(f.data() + 48, 0x1111222233334445ull);
    wire::put32be(f.data() + 56, 3);
    wire::put32be(f.data() + 60, 2);
    f.resize(size);
    return f;
}

// Opens and reads are each tried up to three times: two refusals are survived, a third ends the
// call with -1. A record too short to decode is still a successful read, and an exit message in
// place of a reply gives 99.
TEST_F(DiagUncalled, TableFileIsOpenedReadWholeAndTraced)
{
    struct Case {
        const char* what;
        size_t size;
        int refuse, refuseReads;
        bool exit;
        int rc;
        size_t opens, reads;
        const char* trace;
    };
    const Case cases[] = {
        {"small file", 100, 0, 0, false, 0, 1, 1, "getSMAfile: number completed 2"},
        {"file over two reads", 1500, 0, 0, false, 0, 1, 2,
         "expected data 0x1111222233334444, actual data 0x1111222233334445"},
        {"two refused opens", 100, 2, 0, false, 0, 3, 1, "chip ids 0x00000072 0x00000073, executed 3"},
        {"three refused opens", 100, 3, 0, false, -1, 3, 0, "Bad message return code = 2 received"},
        {"two refused reads", 100, 0, 2, false, 0, 1, 3, "route 0x0f00000000000001, data pattern 0xa5a5a5a5a5a5a5a5"},
        {"three refused reads", 100, 0, 3, false, -1, 1, 3, "Bad message return code = 2 received"},
        {"record cut short", 20, 0, 0, false, 0, 1, 1, "holds 20 bytes, too few for a link data test record."},
        {"daemon exiting", 100, 0, 0, true, 99, 1, 0, "getSMAfile: TKR daemon is exiting!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each case, so that no case depends on what an earlier one left in it.
        Diags fresh;
        clearRequests();
        diagCaptureStart();
        // Set before the call, because the reply to the open already reports this size.
        file = linkDataFile(c.size);
        refuse = c.refuse;
        refuseReads = c.refuseReads;
        if (c.exit) exitNow();
        loc_id_t a = adapterLoc();
        EXPECT_EQ(fresh.getSMAfile(a, 1, 0xE0000002u), c.rc);
        EXPECT_TRUE(traced(c.trace)) << traces();
        const auto opens = ofType(CSP_OPENREADTABLE), reads = ofType(CSP_READTBL);
        // When the daemon exits the routine returns without taking its reply, so the request
        // counts are not compared.
        if (!c.exit) {
            EXPECT_EQ(opens.size(), c.opens);
            EXPECT_EQ(reads.size(), c.reads);
        }
        for (const Req& r : opens) EXPECT_EQ(wire::get32be(r.payload.data() + 8), 0xE0000002u);
        // Each read asks from where the answered ones left off.
        size_t at = 0;
        int refused = 0;
        // Replays the offsets: a refused read does not advance, so with two refusals the three
        // reads start at 0, 0 and 0, and the last brings the position to 100. The 1500-byte file
        // needs its second read to start where the first one's count ended.
        for (const Req& r : reads) {
            EXPECT_EQ(wire::get32be(r.payload.data() + 12), at);
            if (refused < c.refuseReads)
                ++refused;
            else
                at += wire::get32be(r.payload.data() + 16);
        }
        if (c.rc == 0) {
            // The counts asked for by the answered reads add up to the file's size, with nothing
            // asked beyond its end.
            EXPECT_EQ(at, c.size);
        }
        refuse = 0;
        refuseReads = 0;
        // A reply that the routine did not wait for, as in the exit case, may still be on its way.
        // It is let in and thrown away here, otherwise the next case would take it for its own
        // first reply.
        lumotest::waitFor([this] { return !pending(); });
        for (auto& q : MSGtbl::msgtbl) q.DiscardAll();
    }
}

// Ids from 0xE0000000 to 0xE0000007 are accepted; anything else is turned down with -1 before a
// request is sent. A refused close is tried up to three times in total.
TEST_F(DiagUncalled, TableFileCloseTakesOnlyTheEightIds)
{
    struct Case {
        const char* what;
        unsigned id;
        int refuse;
        bool exit;
        int rc;
        size_t sent;
        const char* trace;
    };
    const Case cases[] = {
        {"first id", 0xE0000000u, 0, false, 0, 1, "closeTable: File 0xe0000000 of adapter 0, port 1 closed."},
        {"last id", 0xE0000007u, 0, false, 0, 1, ""},
        {"two refusals", 0xE0000003u, 2, false, 0, 3, ""},
        {"three refusals", 0xE0000003u, 3, false, -1, 3, "Bad message return code = 2 received"},
        {"id above", 0xE0000008u, 0, false, -1, 0, "closeTable: Invalid file ID 0xe0000008."},
        {"id of no table", 0x12345678u, 0, false, -1, 0, "closeTable: Invalid file ID 0x12345678."},
        {"daemon exiting", 0xE0000001u, 0, true, 99, 1, "closeTable: TKR daemon is exiting!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Diags fresh;
        clearRequests();
        diagCaptureStart();
        refuse = c.refuse;
        if (c.exit) exitNow();
        loc_id_t a = adapterLoc();
        EXPECT_EQ(fresh.closeTable(a, 1, c.id), c.rc);
        EXPECT_TRUE(traced(c.trace)) << traces();
        // In the exit case the routine can return before its request is recorded, so the count is
        // given time to reach the expected one.
        lumotest::waitFor([&] { return ofType(CSP_CLOSETBL).size() >= c.sent; });
        const auto sent = ofType(CSP_CLOSETBL);
        EXPECT_EQ(sent.size(), c.sent);
        for (const Req& r : sent) {
            EXPECT_EQ(wire::get32be(r.payload.data() + 8), c.id);
            EXPECT_EQ(r.payload[12], 128u);   // commit
            EXPECT_EQ(r.loc, a);
        }
        refuse = 0;
        lumotest::waitFor([this] { return !pending(); });
        for (auto& q : MSGtbl::msgtbl) q.DiscardAll();
    }
}

TEST_F(DiagUncalled, PrimedRequestsForChipSevenPortFour)
{
    struct Case {
        int (*prime)(PktLib&);
        uint8_t type;
    };
    for (const Case& c : {Case{primeLC, EXT_LINE_TEST}, Case{primeLV, EXT_LINK_TEST}}) {
        SCOPED_TRACE(int(c.type));
        EXPECT_EQ(c.prime(diagpkt), 0);
        MSG* m = nullptr;
        // A zero wait suffices because the request must already be in the queue when the prime
        // function returns.
        timeval none{0, 0};
        ASSERT_EQ(MSGtbl::msgtbl[DIAGS_MSGQ].GetMsg(m, &none), 0);
        // Takes ownership before the checks, so the message is freed even where FAIL leaves the
        // test early.
        std::unique_ptr<MSG> own(m);
        EXPECT_EQ(m->hw.msgtype, c.type);
        loc_id_t l;
        uint32_t port = 0;
        if (auto* lc = dynamic_cast<LineContTest_MSG*>(m)) {
            l = lc->location_id;
            port = lc->port;
        } else if (auto* lv = dynamic_cast<LinkVerTest_MSG*>(m)) {
            l = lv->location_id;
            port = lv->port;
        } else {
            FAIL() << "not a test request";
        }
        // The class must match the type in both directions: a line test is a LineContTest_MSG and
        // a link test is not.
        EXPECT_EQ(c.type == EXT_LINE_TEST, dynamic_cast<LineContTest_MSG*>(m) != nullptr);
        // 23 is 0x17: chip 7 in the low digit and a 1 in the digit above it, where the far end
        // test masks the cage.
        EXPECT_EQ(l.word(), 23u);
        EXPECT_EQ(l.chip, 7u);
        EXPECT_EQ(l.uid, 1u);
        EXPECT_EQ(port, 4u);
        EXPECT_FALSE(MSGtbl::msgtbl[DIAGS_MSGQ].MsgReady());
    }
    // Priming only queues the request for the dispatcher; nothing goes out to the hardware side.
    EXPECT_TRUE(requests().empty());
}

// ---- the two log files -------------------------------------------------

class DiagFilesTest : public ::testing::Test {
protected:
    // The log files are state shared by the whole process, so they are closed after each test,
    // while the temporary root still exists.
    void TearDown() override { closeDiagFiles(); }
    std::string at(const char* p) { return root.at(p); }
    // Gives exactly n bytes, n - 1 letters and the newline, so a case can sit one byte below a
    // limit. n must not be 0; callers with no file to plant do not call it.
    static std::string big(size_t n) { return std::string(n - 1, 'x') + "\n"; }
    lumotest::TempRoot root;
};

const char* const kTr = "/var/lumo/log/TKR_Diag.log";
const char* const kSum = "/var/lumo/log/DiagSummary.log";
const std::string kRule = std::string(63, '=') + "\n";

// The rule, then "mm/dd/yy hh:mm:ss <text>\n" and nothing else.
bool trimmedFile(const std::string& f, const std::string& text)
{
    // A 9 stands for any digit and the other characters for themselves, 18 in all.
    const std::string shape = "99/99/99 99:99:99 ";
    // The length is checked first, which keeps the indexing below inside the string. For the trace
    // file's text it is 64 for the rule, 18 for the time, 33 for the text and 1 for the newline,
    // 116 together.
    if (f.size() != kRule.size() + shape.size() + text.size() + 1 || f.compare(0, kRule.size(), kRule) != 0)
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const char c = f[kRule.size() + i];
        if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[i]) return false;
    }
    return f.compare(kRule.size() + shape.size(), std::string::npos, text + "\n") == 0;
}

// The trace file is moved to .old from 200000 bytes on, so 199999 is still appended to. The
// summary file is moved whenever one exists, even at 10 bytes. Without an earlier file there is
// nothing to move and no .old appears.
TEST_F(DiagFilesTest, OpenTurnsOverAtTheLimit)
{
    struct Case {
        const char* what;
        const char* path;
        int (*open)();
        void (*write)(const char*);
        size_t before;     // 0: no file
        bool turned;
    };
    const Case cases[] = {
        {"trace file below the limit", kTr, openDiagTrFile, traceIt, 199999, false},
        {"trace file at the limit", kTr, openDiagTrFile, traceIt, 200000, true},
        {"no trace file yet", kTr, openDiagTrFile, traceIt, 0, false},
        {"summary file always", kSum, openSummaryFile, summarizeIt, 10, true},
        {"summary file at the limit", kSum, openSummaryFile, summarizeIt, 200000, true},
        {"no summary file yet", kSum, openSummaryFile, summarizeIt, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = at(c.path), old = p + ".old";
        std::remove(p.c_str());
        std::remove(old.c_str());
        const std::string was = c.before ? big(c.before) : "";
        if (c.before) lumotest::writeFile(p, was);
        ASSERT_EQ(c.open(), 0);
        c.write("one line\n");
        // Closed before reading back, so that buffered text has reached the file.
        closeDiagFiles();
        EXPECT_EQ(lumotest::readFile(p), c.turned ? "one line\n" : was + "one line\n");
        EXPECT_EQ(lumotest::fileExists(old), c.turned);
        if (c.turned) {
            EXPECT_EQ(lumotest::readFile(old), was);
        }
    }
}

// Below the limit a trim keeps the content and adds the rule; from the limit on it moves the
// content to .old and starts a file with the rule and one dated line. Unlike an open, a trim
// spares a small summary file.
TEST_F(DiagFilesTest, TrimAppendsARuleOrStartsAnew)
{
    struct Case {
        const char* what;
        const char* path;
        int (*trim)();
        size_t before;
        // Null where the file is expected to be kept, which also selects the checks below.
        const char* trimmed;
    };
    const Case cases[] = {
        {"trace file below the limit", kTr, trimDiagTrFile, 199999, nullptr},
        {"trace file at the limit", kTr, trimDiagTrFile, 200000, "TKR_Diag thread log file trimmed."},
        {"summary file below the limit", kSum, trimSummaryFile, 5000, nullptr},
        {"summary file above the limit", kSum, trimSummaryFile, 250000, "TKR_Diag thread summary file trimmed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case plants its file under closed logs, so no stream from an earlier case still
        // points at the old one.
        closeDiagFiles();
        const std::string p = at(c.path), old = p + ".old";
        std::remove(old.c_str());
        const std::string was = big(c.before);
        lumotest::writeFile(p, was);
        ASSERT_EQ(c.trim(), 0);
        closeDiagFiles();
        const std::string now = lumotest::readFile(p);
        if (!c.trimmed) {
            EXPECT_EQ(now, was + kRule);
            EXPECT_FALSE(lumotest::fileExists(old));
            continue;
        }
        EXPECT_EQ(lumotest::readFile(old), was);
        EXPECT_TRUE(trimmedFile(now, c.trimmed)) << now;
    }
}

TEST_F(DiagFilesTest, NothingIsWrittenWhileTheFilesAreClosed)
{
    // Nothing has been opened in this test yet, so both writes must be dropped without creating a
    // file.
    traceIt("lost\n");
    summarizeIt("lost\n");
    EXPECT_FALSE(lumotest::fileExists(at(kTr)));
    EXPECT_FALSE(lumotest::fileExists(at(kSum)));
    // A turned-over file is written after its open, not before.
    ASSERT_EQ(openDiagTrFile(), 0);
    traceIt("kept\n");
    closeDiagFiles();
    traceIt("lost\n");
    // An exact comparison: neither the write before the open nor the one after the close may show
    // up.
    EXPECT_EQ(lumotest::readFile(at(kTr)), "kept\n");
}

}  // namespace
