// The checks of the switch bring-up, one table each: riser bytes, receiver
// states, chip signature, location id, credit counts and active node ports,
// against the device database and the event log.
#include <gtest/gtest.h>

#include <string>

#include "../../tkr_comm/test/XferRig.h"
#include "DCA_MSGs.h"
#include "InitGlobals.h"
#include "LumoPath.h"
#include "SwitchInit.h"
#include "TestLoc.h"

namespace {

// The call runs while namespace-scope objects are initialized, ahead of the test bodies; SetUp
// then refuses to go on if it failed.
const bool privateRoot = xferrig::runUnderPrivateRoot();

constexpr unsigned FRAME = 1, CAGE = 3;

loc_id_t chipAt(unsigned chip, unsigned frame = FRAME, unsigned cage = CAGE, unsigned type = NSB)
{
    return lumotest::testLoc(frame, cage, chip, type);
}

// Event-log records of one component and code written so far.
int records(uint8_t component, uint16_t code)
{
    std::string text = lumotest::readFile(lumo::path("/var/lumo/log/notary.log"));
    char head[64];
    std::snprintf(head, sizeof head, "QjSwtHWErrLog %u comp=0x%02x ", unsigned(code), unsigned(component));
    int n = 0;
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) ++n;
    return n;
}

class SwitchChecks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(privateRoot);
        DeviceDB::clearAll();
        // The checks read and write statuses by location, so each test starts from a database
        // holding just this board. A failed ASSERT here makes gtest skip the test body.
        ASSERT_EQ(devDB.createDeviceAndLinkEntries(FRAME, CAGE, NSB), 0);
    }
    // Messages queued by a check are thrown away so that the next test does not find them.
    void TearDown() override { drainQueues(); }
    SwitchInit sw{0, 0, 0, FRAME, CAGE};
};

}  // namespace

TEST(SwitchRiserByte, DecodesEveryKind)
{
    const std::pair<unsigned char, riser_type_t> cases[] = {
        {0x03, RIS_NONE},  {0x83, RIS_WRAPPED}, {0xA3, RIS_WRAPPED}, {0x80, RIS_LDC},   {0x81, RIS_FBC},
        {0x82, RIS_OPT},   {0xC3, RIS_ERROR},   {0x00, RIS_ERROR},   {0x1F, RIS_NONE},  {0x9E, RIS_OPT},
        {0xA0, RIS_ERROR}, {0xE3, RIS_ERROR},   {0x63, RIS_ERROR},   {0xBF, RIS_WRAPPED}, {0x42, RIS_ERROR},
    };
    // The byte is cast to int because an unsigned char would be printed as a character.
    for (const auto& [byte, type] : cases) EXPECT_EQ(Switch::decodeRiserByte(byte), type) << int(byte);
}

TEST_F(SwitchChecks, ReceiverStatesSetLinkStatusesAndRecords)
{
    // The upper half of value belongs to port p1 and the lower half to p1 + 1. In timing, port n
    // is bit 0x80 >> n: port 0 gives 0x80, port 4 gives 0x08, ports 2 and 3 together give 0x30.
    // The second lowest byte of rep uses the same order, so good receivers on ports 0 and 1 give
    // 0xC0 and on port 1 alone 0x40.
    struct Case {
        const char* name;
        unsigned chip, p1;
        uint32_t value;
        unsigned char riser;       // riser type of both ports
        uint16_t reg2;             // I2C reg2 of the ports' riser
        status_t before;           // status of both ports before
        status_t want1, want2;
        uint32_t rep;              // link_sync_err_rep afterwards
        unsigned char timing;      // ports_timing afterwards
        int onboard, badRiser;     // records written
    } cases[] = {
        {"both operational", 0, 0, 0x00800080, RIS_LDC, 0, UNKNOWN, RCVR_GOOD, RCVR_GOOD, 0xFF00C0FF, 0, 0, 0},
        {"timing then nothing", 0, 0, 0x7F000000, RIS_LDC, 0, UNKNOWN, TIMING, PROBABLY_DISABLED, 0xFF0000FF, 0x80, 0, 0},
        {"on-board ports off", 2, 4, 0x7F000000, RIS_UNKNOWN, 0, UNKNOWN, KNOWN_DISABLED, KNOWN_DISABLED, 0xFF0000FF, 0x08,
         2, 0},
        {"optical without light", 5, 2, 0x7F007F00, RIS_OPT, 0, UNKNOWN, PROBABLY_DISABLED, PROBABLY_DISABLED,
         0xFF0000FF, 0x30, 0, 0},
        {"optical with light", 5, 2, 0x7F007F00, RIS_OPT, 0x1088, UNKNOWN, TIMING, TIMING, 0xFF0000FF, 0x30, 0, 0},
        {"optical second disabled", 1, 0, 0x00008000, RIS_OPT, 0, UNKNOWN, PROBABLY_DISABLED, UNKNOWN, 0xFF0000FF, 0, 0,
         1},
        {"optical first disabled", 1, 0, 0x80000000, RIS_OPT, 0, UNKNOWN, UNKNOWN, PROBABLY_DISABLED, 0xFF0000FF, 0x00, 0,
         1},
        {"copper disabled", 1, 0, 0x80008000, RIS_LDC, 0, UNKNOWN, PROBABLY_DISABLED, PROBABLY_DISABLED, 0xFF0000FF, 0, 0,
         0},
        {"empty riser", 7, 2, 0x7F000000, RIS_NONE, 0, NO_RISER, NO_RISER, NO_RISER, 0xFF0000FF, 0x20, 0, 0},
        {"bad register", 3, 6, 0xFFFFFFFF, RIS_LDC, 0, UNKNOWN, UNKNOWN, UNKNOWN, 0xFF0000FF, 0, 0, 0},
        {"discarding, operational", 6, 0, 0x00400080, RIS_LDC, 0, UNKNOWN, PROBABLY_DISABLED, RCVR_GOOD, 0xFF0040FF, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp is called by hand to give each row a fresh database, and a new SwitchInit gives it
        // empty masks. The event log carries over, hence the counts taken before the call.
        SetUp();
        SwitchInit s(0, 0, 0, FRAME, CAGE);
        loc_id_t cl = chipAt(c.chip);
        for (unsigned p : {c.p1, c.p1 + 1}) {
            devDB.setRiserType(cl, p, c.riser);
            devDB.setStatus(cl, p, c.before);
        }
        // Riser numbers start at 1 and the array at 0. Ports 4 and up are skipped because they are
        // not on a riser.
        if (c.p1 < 4) s.I2Cregs[SwitchInit::riserNumber(c.chip, c.p1) - 1].reg2 = c.reg2;
        int onboard = records(hwcomp::SWTLNK, ONBOARD_LINK_DISABLED), bad = records(hwcomp::RISER, BAD_RISER);
        // One receiver register serves two ports, so p1 = 6 selects the fourth register, R_RCVR_01
        // + 3.
        zrk_register_t r(R_RCVR_01 + c.p1 / 2, c.value);
        EXPECT_EQ(s.checkRcvrStates(c.chip, c.p1, r, 0), 0);
        EXPECT_EQ(devDB.getStatus(cl, c.p1), c.want1);
        EXPECT_EQ(devDB.getStatus(cl, c.p1 + 1), c.want2);
        EXPECT_EQ(s.link_sync_err_rep[c.chip], c.rep);
        EXPECT_EQ(s.ports_timing[c.chip], c.timing);
        // This flag follows the final status, while ports_timing follows the register. Optical
        // ports without light leave 0x30 in ports_timing, yet end as PROBABLY_DISABLED and do not
        // set the flag.
        EXPECT_EQ(s.switch_port_timing, c.want1 == TIMING || c.want2 == TIMING);
        EXPECT_EQ(records(hwcomp::SWTLNK, ONBOARD_LINK_DISABLED) - onboard, c.onboard);
        EXPECT_EQ(records(hwcomp::RISER, BAD_RISER) - bad, c.badRiser);
    }
}

TEST_F(SwitchChecks, SignatureOtherThanTheChipsBistIsLogged)
{
    const std::pair<uint32_t, int> cases[] = {{KES_SWITCH_BIST, 0}, {0, 1}, {0xFFFFFFFF, 1}, {KES_RISER_BIST, 1}};
    for (const auto& [value, logged] : cases) {
        int before = records(hwcomp::SWT, BAD_BIST);
        // A wrong signature is only recorded: the call still returns 0 and the chip's error bit
        // stays clear, unlike a wrong location id. The riser's own BIST value counts as wrong for
        // a switch chip.
        EXPECT_EQ(sw.checkSignature(4, value), 0);
        EXPECT_EQ(records(hwcomp::SWT, BAD_BIST) - before, logged) << std::hex << value;
        EXPECT_EQ(sw.chip_error_mask, 0);
    }
}

TEST_F(SwitchChecks, LocationIdMismatchMarksTheChip)
{
    // One record is written per mismatch and the chip takes precedence: chip 1, frame 2, cage 5
    // read on chip 0 differs in all three and gives BAD_CHIP. Frame and cage both wrong have a
    // combined code.
    struct Case {
        unsigned chip;
        uint32_t value;
        uint32_t id;   // 0: no error
    } cases[] = {
        {3, chipAt(3).word(), 0},
        {3, chipAt(3, FRAME, CAGE, ISB).word() | 0xE0000000u, 0},   // network, plane and type are not compared
        {3, chipAt(5).word(), BAD_CHIP},
        {3, chipAt(3, 2).word(), BAD_FRAME},
        {3, chipAt(3, FRAME, 5).word(), BAD_CAGE},
        {3, chipAt(3, 2, 5).word(), BAD_FRAME_CAGE},
        {0, chipAt(1, 2, 5).word(), BAD_CHIP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.chip) + " " + std::to_string(c.value));
        SetUp();
        SwitchInit s(0, 0, 0, FRAME, CAGE);
        // An id of 0 marks a row without an error and is not an event code, so there is nothing to
        // count.
        int before = c.id ? records(hwcomp::SWT, uint16_t(c.id)) : 0;
        EXPECT_EQ(s.checkLocID(c.chip, c.value), 0);
        if (c.id == 0) {
            EXPECT_EQ(s.chip_error_mask, 0);
            EXPECT_NE(devDB.getStatus(chipAt(c.chip)), BAD_LOCATION_ID);
            continue;
        }
        EXPECT_EQ(records(hwcomp::SWT, uint16_t(c.id)) - before, 1);
        // Chip masks count from the low bit, so chip 3 is 0x08, whereas the port masks count from
        // the high bit.
        EXPECT_EQ(s.chip_error_mask, 1u << c.chip);
        EXPECT_EQ(devDB.getStatus(chipAt(c.chip)), BAD_LOCATION_ID);
    }
}

TEST_F(SwitchChecks, CreditErrorWhenTheFreeCountCannotCoverTheCableDelay)
{
    // The rows put the limit at the delay plus 4: with delay 10, 13 fails and 14 passes; with
    // 0x20, which is 32, delay 28 passes and 29 fails. A count of 2 raises no error although it is
    // below the limit, and neither does a link that is still TIMING.
    struct Case {
        uint32_t vl, delay;
        status_t link;
        bool error;
    } cases[] = {
        {13, 10, RCVR_GOOD, true},   {14, 10, RCVR_GOOD, false}, {2, 10, RCVR_GOOD, false},
        {0x20, 28, INITIALIZED, false}, {0x20, 29, INITIALIZED, true}, {13, 10, TIMING, false},
        {0xFF0D, 10, RCVR_GOOD, true},   // only the low byte counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.vl) + "/" + std::to_string(c.delay));
        SwitchInit s(0, 0, 0, FRAME, CAGE);
        devDB.setStatus(chipAt(2), 3, c.link);
        s.credit_count_list[2].vl_value[3] = c.vl;
        // The delay sits from bit 17 upward. The 17 bits below are filled with ones to show that
        // they do not affect the result.
        s.checkCreditError(2, 3, c.delay << 17 | 0x1FFFF);
        EXPECT_EQ(s.credit_count_list[2].credit_error, c.error);
        EXPECT_FALSE(s.credit_count_list[1].credit_error);
    }
}

TEST_F(SwitchChecks, ActiveNodePortsAreThoseWithANeighbour)
{
    loc_id_t sma;
    sma.type = SMA;
    sma.frame = 9;
    sma.uid = 2;
    sma.chip = 5;
    loc_id_t emptySma;
    emptySma.type = SMA;
    ASSERT_EQ(devDB.createSMAEntries(sma), 0);
    ASSERT_EQ(devDB.linkNeighbors(chipAt(5), 0, sma, 0), 0);
    sma.chip = 6;
    ASSERT_EQ(devDB.createSMAEntries(sma), 0);
    ASSERT_EQ(devDB.linkNeighbors(chipAt(5), 2, sma, 0), 0);
    // Port 3 gets a neighbour with nothing but its type set, which must not count as one. Ports 0
    // and 2 have real adapters, so the mask is 0x80 | 0x20 = 0xA0.
    devDB.setNeighbor(chipAt(5), 3, emptySma, 0);
    devDB.setStatus(chipAt(5), 2, TIMING);   // the status does not matter
    const std::pair<unsigned, unsigned char> cases[] = {{5, 0xA0}, {4, 0x00}, {6, 0x00}};
    for (const auto& [chip, mask] : cases) EXPECT_EQ(sw.getActiveNodePorts(chip), mask) << chip;
}

// A chip that is not powered on when the enables go out is not enabled and
// no longer keeps the board from finishing.
TEST_F(SwitchChecks, UnpoweredChipDoesNotHoldTheBoardBack)
{
    for (unsigned chip = 0; chip < 8; ++chip) devDB.setStatuses(chipAt(chip), POWERED_ON);
    // Must follow the loop, which marks all eight chips as powered on.
    devDB.setStatuses(chipAt(6), POWERED_OFF);
    devDB.setStatus(chipAt(2), 1, RCVR_GOOD);
    SwitchStates::clearForTest();
    // SS is shared between tests, so it is cleared and this board registered before the enables;
    // afterwards the board no longer counts as awaiting its initial enable.
    SS.addSwitch(sw.locid);
    sw.state = S_INIT_STARTED;
    EXPECT_EQ(sw.sendEnables(), 0);
    EXPECT_EQ(sw.state, S_ENABLE);
    // Chip 6 is bit 0x40: it is absent from the finished chips, 0xBF, and present in the error
    // mask. Together the two cover all eight chips, and canDelete is true.
    EXPECT_EQ(sw.switch_init_state, 0xBF);
    EXPECT_EQ(sw.chip_error_mask, 0x40);
    EXPECT_TRUE(sw.canDelete());
    EXPECT_EQ(devDB.getStatus(chipAt(2), 1), INITIALIZED);
    EXPECT_EQ(devDB.getStatus(chipAt(2)), INITIALIZED);
    // first enable of a node board: 4 + 4 writes, 0x24 multi, 0x23/0x27 on
    // chips 0-3 and the node forms on 4-7, the masked 0x1F
    EXPECT_EQ(sw.ack_list[JWRITE].size(), 12u);
    EXPECT_EQ(sw.ack_list[JWRITED].size(), 1u);
    EXPECT_EQ(sw.ack_list[JWRITEM].size(), 1u);
    EXPECT_FALSE(SS.IsInitialEnable(sw.locid));
}

// The bring-up's replies with fixed fields: one too short for them is a
// decoding error, not stale bytes.
TEST(SwitchReplies, ShortRepliesAreDecodingErrors)
{
    SwitchPowerStat_MSG power;
    RiserInventory_MSG risers;
    RiserI2C_MSG i2c;
    // Each length is the shortest one accepted. The message is decoded at that length and then
    // again one byte shorter, so the boundary itself is tested.
    const std::pair<DCA_MSG*, uint16_t> cases[] = {{&power, 36}, {&risers, 30}, {&i2c, 120}};
    for (const auto& [m, length] : cases) {
        SCOPED_TRACE(length);
        m->hw.length = length;
        m->returncode = 0;
        m->Decode();
        EXPECT_EQ(m->GetRet(), 0);
        m->hw.length = uint16_t(length - 1);
        m->Decode();
        EXPECT_EQ(m->GetRet(), MSG_CONSTRUCT_ERR);
    }
}

// A riser BIST reply must carry the riser's two words: a shorter one is a
// packet error, not a bad riser.
TEST_F(SwitchChecks, RiserBistNeedsItsTwoWords)
{
    // Two 32-bit words are four 16-bit units, so a count of 2 covers one word and is still too
    // short. The rows with a count of 4 differ only in the second word, which decides whether a
    // bad riser is recorded.
    const struct {
        uint8_t wordcnt;   // 16-bit units, as the reply counts them
        uint32_t word1;
        int badRecords;
        bool packetError;
    } cases[] = {{0, 0, 0, true}, {2, 0, 0, true}, {4, 0x28279BE6, 0, false}, {4, 0xBAD, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.wordcnt));
        const int before = records(0x50, 0xF0F1);
        DcaRiserBist_MSG m;
        m.JtagRing = 3;
        m.returncode = 0;
        m.dca.wordcnt = c.wordcnt;
        m.SwitchBist[1] = c.word1;
        // The pending acknowledgement must exist before the reply and match its ring, 3. It is
        // removed in every row, including the packet errors.
        sw.addACK(QBIST, 3);
        EXPECT_EQ(sw.ReadRiserBistResp(&m) != 0, c.packetError);
        EXPECT_FALSE(sw.findACK(QBIST, 3));
        EXPECT_EQ(records(0x50, 0xF0F1) - before, c.badRecords);
    }
}
