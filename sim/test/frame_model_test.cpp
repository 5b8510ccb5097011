// The frame model's description lines and its answers to the BPC commands.
#include <gtest/gtest.h>

#include "SimClient.h"

namespace {

using simtest::Bytes;

// Frame 1 has both sides, 0x101 as A and 0x102 as B. In frame 2, 0x201 is in boot mode and 0x301
// has no frameside line, for the fallback answers. FRU 0x80 belongs to side A and names no cage;
// the other four sit in cage 1, each on its own port. The delay= of 0x90 and the busy=erase of
// 0x91 matter only to the timing test.
const std::string FRAME = R"(
frame num=1
frame num=2
bpa vport=0x101 frame=1
bpa vport=0x102 frame=1
bpa vport=0x201 frame=2
bpa vport=0x301 frame=2
frameside vport=0x101 side=A mtms=9458-100*1234567 cages=1
frameside vport=0x102 side=B mtms=9458-100*1234567 cages=1 minlic=1
frameside vport=0x201 side=A boot=1
framefru frame=1 side=A id=0x80 type=0xf6 level=0x2500 port=0 feprom=single
framefru frame=1 cage=1 id=0x90 type=0x46 level=0x2501 port=0x10 delay=300
framefru frame=1 cage=1 id=0x98 level=0x2502 port=0x11
framefru frame=1 cage=1 id=0x99 type=0x52 port=0x12 feprom=dsp fullfunction=0
framefru frame=1 cage=1 id=0x91 port=0x13 busy=erase
)";

// Sends one command and takes the next packet as its answer, so calls must not overlap. Without a
// packet it returns the single byte 0xee, which equals no expected reply, as those have at least
// two bytes.
Bytes bpc(simtest::RawClient& c, uint32_t vport, uint8_t cage, const Bytes& cmd)
{
    c.send(c.header(HS_BPA_PASS_THROUGH, BPA_DATA_REQUEST, vport, cage, 0), cmd);
    auto p = c.recv();
    return p ? p->payload : Bytes{0xee};
}

TEST(SimFrame, DescriptionRefusals)
{
    const std::string head = "frame num=1\nbpa vport=0x101 frame=1\n";
    const char* bad[] = {
        "frameside vport=0x999 side=A",
        "frameside vport=0x101",
        "frameside vport=0x101 side=C",
        "frameside vport=0x101 side=A cages=1,x",
        "framefru frame=3 id=0x80",
        "framefru frame=1",
        "framefru frame=1 id=0x80 feprom=triple",
        "framefru frame=1 id=0x80 busy=pgm,nap",
        "framefru frame=1 id=0x80 colour=red",
        "framefru frame=1 id=0x80 rombad=2",
    };
    for (const char* line : bad) {
        try {
            palsim::Fabric::parse(head + line + "\n");
            ADD_FAILURE() << "accepted: " << line;
        } catch (const palsim::FabricError& e) {
            // Only the start of the message is compared: rfind with position 0 matches nowhere but
            // at the beginning. The wording after the line number may change freely.
            EXPECT_EQ(std::string(e.what()).rfind("line 3: ", 0), 0u) << e.what();
        }
    }
}

TEST(SimFrame, Answers)
{
    simtest::SimThread sim(FRAME);
    simtest::RawClient c(sim.port());
    struct Case {
        const char* what;
        uint32_t vport;
        uint8_t cage;
        // Replies open with a status byte and a zero. In a FRU list each record's length counts
        // the cage byte and the ids: 5, 1, then four ids. FRU 0x80, having no cage, is listed
        // under 0xff, and side B does not list it. FRU information holds the level big-endian in
        // bytes 2-5 (0x2501), the type in 7 and the port in 8. MTMS reads return as many
        // characters as the last command byte asks for, so 15 drops the final 7 of the
        // 16-character text.
        Bytes cmd, reply;
    } cases[] = {
        {"frame number", 0x101, 0xff, {0x64, 0}, {0, 0, 0, 1}},
        {"FRU list", 0x101, 0xff, {0x35, 0}, {0, 0, 2, 0xff, 0x80, 5, 1, 0x90, 0x98, 0x99, 0x91}},
        {"FRU list of side B", 0x102, 0xff, {0x35, 0}, {0, 0, 5, 1, 0x90, 0x98, 0x99, 0x91}},
        {"FRU information", 0x101, 1, {0xa2, 0, 1, 0x90, 3}, {0, 0, 0, 0, 0x25, 0x01, 0, 0x46, 0x10}},
        {"MDA level", 0x101, 1, {0xa2, 0, 1, 0x98}, {0, 0, 0, 0, 0x25, 0x02}},
        {"no such FRU", 0x101, 1, {0xa2, 0, 1, 0x97, 3}, {0x22, 0}},
        {"full function", 0x101, 1, {0x93, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}},
        {"minlic off", 0x101, 0xff, {0x12, 0}, {0, 0, 0}},
        {"minlic on", 0x102, 0xff, {0x12, 0}, {0, 0, 1}},
        {"power: side A, good", 0x101, 0xff, {0x97, 0}, {0, 0, 1, 0x91}},
        {"power: side B", 0x102, 0xff, {0x97, 0}, {0, 0, 2, 0x91}},
        {"status", 0x101, 0xff, {0x90, 0}, {0, 0, 0x80}},
        {"redundant", 0x101, 0xff, {0x9b, 0, 1, 0x90}, {0, 0}},
        {"boot-mode MTMS", 0x101, 0xff, {0x78, 0, 0, 3, 1, 0, 15},
         {0, 0, '9', '4', '5', '8', '-', '1', '0', '0', '*', '1', '2', '3', '4', '5', '6'}},
        {"register refused by a missing port", 0x101, 1, {0x78, 0, 0x77, 3, 2, 0, 1}, {0x22, 0}},
        {"no reset to acknowledge", 0x101, 0xff, {0xc1, 0}, {0, 0}},
        {"MTMS as FRU 1's VPD", 0x101, 0xff, {0x31, 0, 0xff, 0x01, 0, 0, 0x0f},
         {0, 0, '9', '4', '5', '8', '-', '1', '0', '0', '*', '1', '2', '3', '4', '5', '6'}},
        {"MTMS, fewer bytes", 0x101, 0xff, {0x31, 0, 0xff, 0x01, 0, 0, 4}, {0, 0, '9', '4', '5', '8'}},
        {"MTMS in a short form", 0x101, 0xff, {0x31, 0}, {0x4a, 0}},
        {"MTMS of another FRU", 0x101, 0xff, {0x31, 0, 0xff, 0x02, 0, 0, 0x0f}, {0x4a, 0}},
        {"boot mode: FRU list", 0x201, 0xff, {0x35, 0}, {0x53, 0}},
        {"boot mode: MTMS", 0x201, 0xff, {0x9c, 0}, {0x53, 0}},
        {"boot mode: status", 0x201, 0xff, {0x0a, 0}, {0x4a, 0}},
        {"no frame side: the daemon's answers", 0x301, 0xff, {0x64, 0}, {0, 0, 0, 2}},
        {"no frame side: no register access", 0x301, 0xff, {0x78, 0, 0, 3, 2, 0, 1}, {0x4a, 0}},
    };
    // The rows run in order against one simulator, and k.what names the row that failed.
    for (const auto& k : cases) EXPECT_EQ(bpc(c, k.vport, k.cage, k.cmd), k.reply) << k.what;
    Bytes mtms = bpc(c, 0x101, 0xff, {0x9c, 0});
    // Two status bytes, then two records of 19 bytes, 40 in all. The text starts at the second
    // byte of the first record, offset 3. The other record begins at offset 21 with 0x30 and ends
    // at offset 39 with 1.
    ASSERT_EQ(mtms.size(), 2u + 19 + 19);
    EXPECT_EQ(std::string(mtms.begin() + 3, mtms.begin() + 18), "9458-100*123456");
    EXPECT_EQ(mtms[2 + 19], 0x30);
    EXPECT_EQ(mtms[2 + 19 + 18], 1);
}

TEST(SimFrame, BitsClearInTheModelsTime)
{
    simtest::SimThread sim(FRAME);
    simtest::RawClient c(sim.port());
    // Reads one byte of register 0x13 through the given port. The writes below have the same
    // layout, with register 0x11 and the data byte appended.
    auto ctrl = [&](uint8_t port) { return bpc(c, 0x101, 1, {0x78, 0, port, 0x13, 2, 0, 1}); };
    EXPECT_EQ(bpc(c, 0x101, 1, {0x78, 0, 0x10, 0x11, 2, 0, 1, 0x08}), (Bytes{0, 0}));
    EXPECT_EQ(bpc(c, 0x101, 1, {0x78, 0, 0x13, 0x11, 2, 0, 1, 0x08}), (Bytes{0, 0}));
    // Read before time is advanced, to prove that the write set the bit; otherwise the zero
    // expected later would also pass for a bit that was never set.
    EXPECT_EQ(ctrl(0x10), (Bytes{0, 0, 0x08}));
    // Exactly the delay=300 of FRU 0x90, so reaching the delay is enough to clear its bit. Moving
    // the model's time by command spares the test a real wait.
    EXPECT_EQ(sim.cmd("frame advance ms=300"), "ok");
    EXPECT_EQ(ctrl(0x10), (Bytes{0, 0, 0x00}));
    EXPECT_EQ(ctrl(0x13), (Bytes{0, 0, 0x08}));   // busy=erase: never
    // The erase loaded the other FEPROM with the (empty) sector buffer.
    EXPECT_EQ(sim.cmd("frame query frame=1 cage=1 id=0x90"), "ok level=0x2501 other=0x0 rombad=0");
    EXPECT_EQ(sim.cmd("frame query frame=1 cage=1 id=0x55"), "error no such FRU");
    EXPECT_EQ(sim.cmd("frame advance"), "error frame advance needs ms=N");
}

}  // namespace
