// The DCA codec: every request layout built from a JMessage, every response
// layout decoded back, and responses that announce more than they carry or
// more than the message holds.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dca_msg.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes build(const JMessage& m)
{
    uint8_t buf[C71_CMD_SIZE];
    size_t n = scanbench2dca(&m, buf);
    return Bytes(buf, buf + n);
}

// The fixed 15 bytes of a 0x71 request for cage 5.
Bytes head(uint8_t letter, uint8_t ring, uint8_t chips, uint8_t words, uint8_t regs)
{
    return {0x71, 0, 5, 0x6A, 0x74, 2, letter, ring, chips, words, regs, 0x31, 0x41, 0x59, 0x27};
}

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

JMessage msg(uint32_t code)
{
    JMessage m = {};
    m.slot_id = 5;
    m.comm_opcode = code;
    return m;
}

TEST(FrmEnvCodec, RequestLayouts)
{
    struct Case {
        const char* what;
        JMessage m;
        Bytes want;
    };
    std::vector<Case> cases;
    {
        JMessage m = msg(READ_SUP_REGS);
        m.u.rs.chips = {0, 0x09};   // chips 0 and 3
        m.u.rs.addr_count = 2;
        m.u.rs.addr[0] = 0x1a;
        m.u.rs.addr[1] = 0x1b;
        cases.push_back({"read", m, cat(head('r', 0, 0x09, 2, 2), {0, 0x1a, 0, 0x1b})});
    }
    {
        JMessage m = msg(WRITE_SUP_REGS);
        m.u.ws.chips = {2, 0xFF};
        m.u.ws.addr_count = 2;
        m.u.ws.regs[0] = {0x34, 0x10};
        m.u.ws.regs[1] = {0x4a, 0xfffd};
        cases.push_back({"write same", m,
                         cat(head('w', 2, 0xFF, 6, 2), {0, 0x34, 0, 0x4a, 0, 0, 0, 0x10, 0, 0, 0xff, 0xfd})});
    }
    {
        JMessage m = msg(WRITE_DISTINCT);
        m.u.wd.chips = {0, 0x12};   // chips 1 and 4: two values, chip 1 first
        m.u.wd.addr = 0x77;
        m.u.wd.new_value[0] = 0xfe;
        m.u.wd.new_value[1] = 0x8e;
        m.u.wd.new_value[2] = 0xdead;   // not selected: not sent
        cases.push_back({"write distinct", m, cat(head('W', 0, 0x12, 5, 1), {0, 0x77, 0, 0, 0, 0xfe, 0, 0, 0, 0x8e})});
    }
    {
        JMessage m = msg(POWER_CONTROL);
        m.u.pc.pwr_cmd = PWR_ON_REQUEST;
        cases.push_back({"power on", m, {0x85, 0, 5, 0xFF}});
        m.u.pc.pwr_cmd = PWR_OFF_REQUEST;
        cases.push_back({"power off", m, {0x84, 0, 5, 0xFF}});
        m.u.pc.pwr_cmd = PWR_BIAS_HIGH;
        cases.push_back({"power bias", m, {}});
    }
    {
        JMessage m = msg(ZRK_SW_MGMT);
        m.u.sm.zrk_mgmt_cmd = ZRKMC_RESET_COMP;
        m.u.sm.reset_target = 0x10C;   // the low byte is the target
        cases.push_back({"reset", m, head('T', 0x0C, 0, 0, 0)});
        m.u.sm.zrk_mgmt_cmd = ZRKMC_GET_RISER_IDS;
        cases.push_back({"riser ids", m, head('i', 0, 0, 0, 0)});
        m.u.sm.zrk_mgmt_cmd = ZRKMC_GET_JTAG_ID;
        m.u.sm.ring_target = 3;
        cases.push_back({"jtag ids", m, head('I', 3, 0, 0, 0)});
        m.u.sm.zrk_mgmt_cmd = 9;
        cases.push_back({"bad mgmt", m, {}});
    }
    cases.push_back({"read scratch", msg(READ_SCRATCHPAD), head('m', 0, 0, 0, 0)});
    {
        JMessage m = msg(WRITE_SCRATCHPAD);
        m.payload_length = 4;
        m.u.scratchpad[0] = 1;
        m.u.scratchpad[3] = 4;
        cases.push_back({"write scratch", m, cat(head('M', 0, 0, 2, 0), {1, 0, 0, 4})});
        m.payload_length = 200;   // more than the scratchpad: 32 bytes at most
        Bytes want = head('M', 0, 0, 16, 0);
        want.insert(want.end(), m.u.scratchpad, m.u.scratchpad + 32);
        cases.push_back({"write scratch capped", m, want});
    }
    cases.push_back({"unknown", msg(ASYNC_REQUEST), {}});
    for (const auto& c : cases) EXPECT_EQ(build(c.m), c.want) << c.what;
}

// A 0x71 response: rc 0, the echoed fields, the DCA return code, data.
Bytes resp(uint8_t major, uint8_t minor, uint8_t ring, uint8_t chips, uint8_t words, uint8_t regs, uint32_t rc,
           const Bytes& data)
{
    Bytes r = {0, 0, 0x6A, 0x74, major, minor, ring, chips, words, regs,
               uint8_t(rc >> 24), uint8_t(rc >> 16), uint8_t(rc >> 8), uint8_t(rc)};
    return cat(r, data);
}

size_t decode(const Bytes& r, JMessage& m, uint8_t sent = 0x71)
{
    std::memset(&m, 0xCC, sizeof m);
    return dca2scanbench(r.data(), r.size(), sent, &m);
}

TEST(FrmEnvCodec, ReadResponseKeepsValuesChipByChip)
{
    // Registers 1a and 1b on chips 0 and 3: register by register on the wire.
    Bytes data = {0, 0x1a, 0, 0x1b, 0, 0, 0, 0xA0, 0, 0, 0, 0xA3, 0, 0, 0, 0xB0, 0, 0, 0, 0xB3};
    JMessage m;
    size_t n = decode(resp(2, 'r', 0, 0x09, 10, 2, 0, data), m);
    EXPECT_EQ(n, JMSG_FIXED + 4 * (2 + 2 * 2) + 12);
    EXPECT_EQ(m.comm_opcode, READ_SUP_RESP);
    EXPECT_EQ(m.func_id, JM_FUNC_MARK);
    EXPECT_EQ(m.node_id, JM_NODE_MARK);
    EXPECT_EQ(m.resource_type, JM_RTYPE_MARK);
    EXPECT_EQ(m.resource_opcode, JM_ROP_MARK);
    EXPECT_EQ(m.u.rs_resp.addr_count, 2u);
    EXPECT_EQ(m.u.rs_resp.chips.chip_map, 0x09u);
    std::vector<uint32_t> v(m.u.rs_resp.value, m.u.rs_resp.value + 6);
    EXPECT_EQ(v, (std::vector<uint32_t>{0x1a, 0x1b, 0xA0, 0xB0, 0xA3, 0xB3}));
}

TEST(FrmEnvCodec, ResponseLayouts)
{
    JMessage m;
    // JTAG ids: eight words on ring 0.
    Bytes ids;
    for (int k = 0; k < 8; ++k) ids = cat(ids, {0x21, 0xFA, 0x90, uint8_t(0x49 + k)});
    ASSERT_GT(decode(resp(2, 'I', 0, 0, 16, 8, 0, ids), m), 0u);
    EXPECT_EQ(m.comm_opcode, ZRK_SW_MGMT_RESP);
    EXPECT_EQ(m.u.sm_resp.zrk_mgmt_cmd, ZRKMC_GET_JTAG_ID);
    EXPECT_EQ(m.u.sm_resp.ID_info.jtag_id[0], 0x21FA9049u);
    EXPECT_EQ(m.u.sm_resp.ID_info.jtag_id[7], 0x21FA9050u);
    // Riser ids: one byte each.
    Bytes risers(16, 0x03);
    risers[4] = 0x80;
    risers[9] = 0x82;
    ASSERT_GT(decode(resp(2, 'i', 0, 0, 8, 0, 0, risers), m), 0u);
    EXPECT_EQ(m.u.sm_resp.zrk_mgmt_cmd, ZRKMC_GET_RISER_IDS);
    EXPECT_EQ(m.u.sm_resp.interposer_ids[4], 0x80u);
    EXPECT_EQ(m.u.sm_resp.interposer_ids[9], 0x82u);
    EXPECT_EQ(m.payload_length, 72u);
    // Reset.
    ASSERT_GT(decode(resp(2, 'T', 0, 0, 0, 0, 0, {}), m), 0u);
    EXPECT_EQ(m.u.sm_resp.zrk_mgmt_cmd, ZRKMC_RESET_COMP);
    // Scratchpad read and write.
    Bytes pad(32);
    for (size_t i = 0; i < 32; ++i) pad[i] = uint8_t(i + 1);
    ASSERT_GT(decode(resp(2, 'm', 0, 0, 16, 0, 0, pad), m), 0u);
    EXPECT_EQ(m.comm_opcode, READ_SCRATCHPAD_RESP);
    EXPECT_EQ(0, std::memcmp(m.u.scratchpad, pad.data(), 32));
    ASSERT_GT(decode(resp(2, 'M', 0, 0, 0, 0, 0, {}), m), 0u);
    EXPECT_EQ(m.comm_opcode, WRITE_SCRATCHPAD_RESP);
    // Writes.
    ASSERT_GT(decode(resp(2, 'w', 0, 0xFF, 0, 0, 0, {}), m), 0u);
    EXPECT_EQ(m.comm_opcode, WRITE_SUP_RESP);
    ASSERT_GT(decode(resp(2, 'W', 0, 0x03, 0, 0, 0, {}), m), 0u);
    EXPECT_EQ(m.comm_opcode, WRITE_D_RESP);
    // Cage power.
    EXPECT_EQ(decode({0, 0}, m, 0x85), JMSG_FIXED);
    EXPECT_EQ(m.comm_opcode, POWER_CONTROL_RESP);
}

TEST(FrmEnvCodec, ReturnCodesAndRefusals)
{
    JMessage m;
    // A failing DCA return code ends with the fixed part; bit zero alone is kept.
    EXPECT_EQ(decode(resp(2, 'r', 0, 1, 2, 1, 0x80000000u, {0, 1}), m), JMSG_FIXED);
    EXPECT_EQ(m.DCA_return_code, 0x80000000u);
    EXPECT_GT(decode(resp(2, 'r', 0, 1, 2, 1, 1, {0, 1, 0, 0, 0, 7}), m), JMSG_FIXED);
    EXPECT_EQ(m.DCA_return_code, 1u);
    EXPECT_EQ(m.u.rs_resp.value[1], 7u);
    // Unknown letter, negative BPC ack, an asynch, another BPC command.
    EXPECT_EQ(decode(resp(2, 'X', 0, 0, 0, 0, 0, {}), m), 0u);
    EXPECT_EQ(m.comm_opcode, DCA_NOT_RESPONDING);
    EXPECT_EQ(decode({0x4A, 0, 0, 0}, m), 0u);
    EXPECT_EQ(decode({0x7A, 0, 1, 2}, m), 0u);
    EXPECT_EQ(decode(resp(2, 'r', 0, 0, 0, 0, 0, {}), m, 0x31), 0u);
    EXPECT_EQ(decode({0, 0, 1}, m), 0u);   // shorter than the fixed part
}

// Counts from the DCA that exceed the message's fields or the bytes that
// arrived: nothing beyond either is read or written.
TEST(FrmEnvCodec, OversizeCountsAreBounded)
{
    JMessage m;
    // 19 registers on one chip: 38 values, value[] holds 29.
    Bytes data;
    for (int i = 0; i < 19; ++i) data = cat(data, {0, uint8_t(i)});
    for (int i = 0; i < 19; ++i) data = cat(data, {0, 0, 1, uint8_t(i)});
    ASSERT_GT(decode(resp(2, 'r', 0, 0x01, 57, 19, 0, data), m), 0u);
    EXPECT_EQ(m.u.rs_resp.value[18], 18u);
    EXPECT_EQ(m.u.rs_resp.value[28], 0x109u);   // the tenth value, the last that fits
    // A read announcing 200 registers of which 2 bytes arrived.
    ASSERT_GT(decode(resp(2, 'r', 0, 0xFF, 255, 200, 0, {0, 5}), m), 0u);
    EXPECT_EQ(m.u.rs_resp.value[0], 5u);
    EXPECT_EQ(m.u.rs_resp.value[1], 0u);
    // JTAG ids announcing 100 words: eight at most, and only those that arrived.
    Bytes ids(4 * 12, 0x11);
    ASSERT_GT(decode(resp(2, 'I', 0, 0, 200, 100, 0, ids), m), 0u);
    EXPECT_EQ(m.u.sm_resp.ID_info.jtag_id[7], 0x11111111u);
    ASSERT_GT(decode(resp(2, 'I', 0, 0, 200, 100, 0, {1, 2, 3, 4, 5}), m), 0u);
    EXPECT_EQ(m.u.sm_resp.ID_info.jtag_id[0], 0x01020304u);
    EXPECT_EQ(m.u.sm_resp.ID_info.jtag_id[1], 0u);
    // A scratchpad announcing 100 words: 32 bytes at most, those that arrived.
    Bytes big(100, 0x5A);
    ASSERT_GT(decode(resp(2, 'm', 0, 0, 100, 0, 0, big), m), 0u);
    EXPECT_EQ(m.payload_length, 32u);
    ASSERT_GT(decode(resp(2, 'm', 0, 0, 100, 0, 0, {9, 9, 9}), m), 0u);
    EXPECT_EQ(m.payload_length, 3u);
    // Riser ids with 5 of 16 bytes.
    ASSERT_GT(decode(resp(2, 'i', 0, 0, 8, 0, 0, {0x80, 0x81, 0x82, 0x83, 0x80}), m), 0u);
    EXPECT_EQ(m.u.sm_resp.interposer_ids[4], 0x80u);
    EXPECT_EQ(m.u.sm_resp.interposer_ids[5], 0u);
}

}  // namespace
