// Translation between JMessage and the DCA commands inside BPC 0x71.
#include "dca_msg.h"

#include <cstdio>
#include <cstring>

#include "HwWire.h"
#include "debug_log.h"

namespace {
// Turns a JMessage request into the bytes of a BPC command, and the bytes of an answer back into a
// JMessage. scanbench2dca picks a builder from comm_opcode; the 0x71 builders start from c71_head
// and add their operands, while the two power builders write a four-byte command of their own.
// dca2scanbench checks the BPC return code and the length, then picks a decoder by the command
// that was sent and the letter in the answer. Nothing is kept between calls: builders fill the
// caller's buf, decoders the caller's message.
constexpr const char* kUnit = "dca_msg";

constexpr uint8_t SRC_ID = 0x6A;
constexpr uint8_t SEQ_NUM = 0x74;

// The fixed 15 bytes of a 0x71 request.
void c71_head(uint32_t cage, uint8_t letter, uint8_t* buf)
{
    // Clears all 129 bytes, so buf needs that room even for a 15-byte command. Builders set their
    // own fields after this call, because the clearing would wipe them.
    std::memset(buf, 0, C71_CMD_SIZE);
    buf[0] = 0x71;
    buf[1] = 0;
    buf[2] = uint8_t(cage);
    buf[3] = SRC_ID;
    buf[4] = SEQ_NUM;
    buf[5] = 2;
    buf[6] = letter;
    // Filled on requests so a DCA that echoes it back shows in a trace.
    buf[11] = 0x31;
    buf[12] = 0x41;
    buf[13] = 0x59;
    buf[14] = 0x27;
}

// Each pass clears the lowest set bit, so the loop runs once per set bit: 0x0B goes to 0x0A, 0x08,
// 0 and gives 3.
int bits(uint32_t v)
{
    int n = 0;
    for (; v; v &= v - 1) ++n;
    return n;
}

// Stamps the four marker fields and leaves the rest of the message as the caller had it.
void mark(JMessage* m)
{
    m->func_id = JM_FUNC_MARK;
    m->node_id = JM_NODE_MARK;
    m->resource_type = JM_RTYPE_MARK;
    m->resource_opcode = JM_ROP_MARK;
}

// Data bytes of a 0x71 response actually received.
size_t dataAvail(size_t len) { return len > C71_RESP_DATA ? len - C71_RESP_DATA : 0; }

}  // namespace

const char* const JRequestName[18] = {
    "JTAG_ATTENTION", "JTAG_BUSY", "DCA_NOT_RESPONDING", "WRITE_SUP_REGS", "WRITE_SUP_RESP",
    "WRITE_DISTINCT", "WRITE_D_RESP", "READ_SUP_REGS", "READ_SUP_RESP", "POWER_CONTROL",
    "POWER_CONTROL_RESP", "ZRK_SW_MGMT", "ZRK_SW_MGMT_RESP", "READ_SCRATCHPAD",
    "READ_SCRATCHPAD_RESP", "WRITE_SCRATCHPAD", "WRITE_SCRATCHPAD_RESP", "ASYNC_REQUEST"};

const char* const InterposerName[4] = {"LDC", "FBC", "LDO", "WRP"};

const char* jrequest_name(uint32_t code) { return code < 18 ? JRequestName[code] : "?"; }

// Data is the register addresses (2 bytes each) followed by the values (4 bytes each). Letter 'w'
// takes one value per register, 'W' one per chip set in chip_mask, and any other letter takes
// none, so values may then be null.
size_t kes_jsup_cmd(uint32_t cage, uint8_t letter, uint8_t ring, uint32_t reg_count, uint8_t chip_mask,
                    const uint32_t* addrs, const uint32_t* values, uint8_t* buf)
{
    c71_head(cage, letter, buf);
    buf[7] = ring;
    buf[8] = chip_mask;
    size_t nvals = 0;
    if (letter == 'w') nvals = reg_count;
    else if (letter == 'W') nvals = size_t(bits(chip_mask));
    size_t need = 2 * size_t(reg_count) + 4 * nvals;
    // For 'w' a register costs 6 bytes: 19 registers fill the 114 bytes exactly, 20 need 120 and
    // give 0.
    if (need > C71_DATA_MAX) return 0;   // the callers check first; never overrun the command
    buf[10] = uint8_t(reg_count);
    uint8_t* d = buf + C71_DATA_OFF;
    for (uint32_t i = 0; i < reg_count; ++i, d += 2) wire::put16be(d, uint16_t(addrs[i]));
    for (size_t i = 0; i < nvals; ++i, d += 4) wire::put32be(d, values[i]);
    // The count is in 16-bit words and need is always even. Two registers with 'w' need 4 + 8 = 12
    // bytes, so the count is 6 and the length 27.
    buf[9] = uint8_t(need / 2);
    return C71_DATA_OFF + need;
}

size_t kes_cage_power_on(uint32_t cage, uint8_t* buf)
{
    buf[0] = 0x85;
    buf[1] = 0;
    buf[2] = uint8_t(cage);
    buf[3] = 0xFF;
    return 4;
}

size_t kes_cage_power_off(uint32_t cage, uint8_t* buf)
{
    buf[0] = 0x84;
    buf[1] = 0;
    buf[2] = uint8_t(cage);
    buf[3] = 0xFF;
    return 4;
}

// The target goes in byte 7, the place where other 0x71 commands carry the ring. The length of 15
// is the fixed part alone, with no data words.
size_t kes_reset_cmd(uint32_t cage, uint8_t target, uint8_t* buf)
{
    c71_head(cage, 'T', buf);
    buf[7] = target;
    return 15;
}

size_t kes_get_riser_ids(uint32_t cage, uint8_t* buf)
{
    c71_head(cage, 'i', buf);
    return 15;
}

size_t kes_jtag_id_req(uint32_t cage, uint8_t ring, uint8_t* buf)
{
    c71_head(cage, 'I', buf);
    buf[7] = ring;
    return 15;
}

size_t kes_read_scratchpad(uint32_t cage, uint8_t* buf)
{
    c71_head(cage, 'm', buf);
    return 15;
}

// words counts 16-bit units, so data must hold twice that many bytes, up to 32. The longest
// command is 15 + 32 = 47 bytes.
size_t kes_write_scratchpad(uint32_t cage, const uint8_t* data, uint32_t words, uint8_t* buf)
{
    c71_head(cage, 'M', buf);
    if (words > 16) words = 16;   // the scratchpad is 32 bytes
    buf[9] = uint8_t(words);
    std::memcpy(buf + C71_DATA_OFF, data, 2 * size_t(words));
    return C71_DATA_OFF + 2 * size_t(words);
}

size_t scanbench2dca(const JMessage* m, uint8_t* buf)
{
    uint32_t cage = m->slot_id;
    switch (m->comm_opcode) {
    case WRITE_SUP_REGS: {
        // Limited to the size of regs[] and of the two local arrays, which split the address/value
        // pairs into the separate lists kes_jsup_cmd expects.
        uint32_t n = m->u.ws.addr_count > 29 ? 29 : m->u.ws.addr_count;
        uint32_t addrs[29], vals[29];
        for (uint32_t i = 0; i < n; ++i) {
            addrs[i] = m->u.ws.regs[i].addr;
            vals[i] = m->u.ws.regs[i].new_value;
        }
        return kes_jsup_cmd(cage, 'w', uint8_t(m->u.ws.chips.ring_target), n, uint8_t(m->u.ws.chips.chip_map),
                            addrs, vals, buf);
    }
    // Narrowing chip_map to 8 bits means at most 8 values are read, which is the size of
    // new_value[].
    case WRITE_DISTINCT: {
        uint32_t addr = m->u.wd.addr;
        return kes_jsup_cmd(cage, 'W', uint8_t(m->u.wd.chips.ring_target), 1, uint8_t(m->u.wd.chips.chip_map),
                            &addr, m->u.wd.new_value, buf);
    }
    case READ_SUP_REGS: {
        uint32_t n = m->u.rs.addr_count > 14 ? 14 : m->u.rs.addr_count;
        // Fourteen addresses take 28 data bytes, so a read always fits the command.
        return kes_jsup_cmd(cage, 'r', uint8_t(m->u.rs.chips.ring_target), n, uint8_t(m->u.rs.chips.chip_map),
                            m->u.rs.addr, nullptr, buf);
    }
    case POWER_CONTROL:
        // Only on and off have a builder here; the bias values of pwr_cmds end in the message
        // below.
        if (m->u.pc.pwr_cmd == PWR_ON_REQUEST) return kes_cage_power_on(cage, buf);
        if (m->u.pc.pwr_cmd == PWR_OFF_REQUEST) return kes_cage_power_off(cage, buf);
        std::printf("jtmsg->u.pc.pwr_cmd: 0x%x not recognized.\n", m->u.pc.pwr_cmd);
        return 0;
    case ZRK_SW_MGMT:
        switch (m->u.sm.zrk_mgmt_cmd) {
        case ZRKMC_RESET_COMP: return kes_reset_cmd(cage, uint8_t(m->u.sm.reset_target), buf);
        case ZRKMC_GET_RISER_IDS: return kes_get_riser_ids(cage, buf);
        case ZRKMC_GET_JTAG_ID: return kes_jtag_id_req(cage, uint8_t(m->u.sm.ring_target), buf);
        default:
            std::printf("zrk_mgmt_cmd: 0x%x not recognized.\n", m->u.sm.zrk_mgmt_cmd);
            return 0;
        }
    case READ_SCRATCHPAD: return kes_read_scratchpad(cage, buf);
    // payload_length is in bytes and the builder wants words, so an odd last byte is dropped: 31
    // bytes become 15 words.
    case WRITE_SCRATCHPAD: return kes_write_scratchpad(cage, m->u.scratchpad, m->payload_length / 2, buf);
    default:
        DLOG("jtmsg->comm_opcode: 0x%x not recognized.\n", m->comm_opcode);
        return 0;
    }
}

size_t dca2scanbench(const uint8_t* r, size_t len, uint8_t bpc_cmd_sent, JMessage* m)
{
    // Done before any check, so the markers are set even when the result is 0.
    mark(m);
    if (len == 0) return 0;
    if (r[0] == 0x7A) {
        DLOG("Unexpected entry to dca2scanbench() for a DCA asynch request");
        return 0;
    }
    // A nonzero first byte is a refusal. Up to four bytes are shown, with 00 in place of those
    // that did not arrive.
    if (r[0] != 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", r[0], len > 1 ? r[1] : 0, len > 2 ? r[2] : 0,
                      len > 3 ? r[3] : 0);
        DPRINT("Negative ack %s from the BPC\n", hex);
        return 0;
    }
    if (bpc_cmd_sent == 0x84 || bpc_cmd_sent == 0x85) return kes_pcntl_resp(r, len, m);
    if (bpc_cmd_sent != 0x71) {
        std::printf("Unexpected bpc_cmd_sent: 0x%x (should not occur).\n", bpc_cmd_sent);
        return 0;
    }
    // The reads of bytes 5 to 13 here and in the decoders rely on this check.
    if (len < C71_RESP_DATA) return 0;   // not even the fixed part
    m->DCA_return_code = wire::get32be(r + 10);
    // The top bit marks a failed DCA command. The caller gets the 48-byte fixed part with the code
    // in it, before a decoder has set comm_opcode or payload_length, so it has to look at
    // DCA_return_code first.
    if (m->DCA_return_code & 0x80000000u) return JMSG_FIXED;
    // Bytes 5 to 9 of the answer hold the letter, ring, chip map, word count and register count,
    // each one place earlier than in the command.
    switch (r[5]) {
    case 'I': return kes_jtag_id_resp(r, len, m);
    case 'M': return kes_write_scratchpad_resp(r, len, m);
    case 'T': return kes_reset_resp(r, len, m);
    case 'i': return kes_riser_resp(r, len, m);
    case 'm': return kes_read_scratchpad_resp(r, len, m);
    case 'W':
    case 'r':
    case 'w': return kes_c71_resp(r, len, m);
    default:
        m->comm_opcode = DCA_NOT_RESPONDING;
        std::printf("Unexpected DCAmsg->cmd_minor: '%c' (0x%2X)\n", r[5], r[5]);
        return 0;
    }
}

size_t kes_pcntl_resp(const uint8_t*, size_t, JMessage* m)
{
    m->comm_opcode = POWER_CONTROL_RESP;
    m->DCA_return_code = 0;
    m->payload_length = 0;
    return JMSG_FIXED;
}

size_t kes_jtag_id_resp(const uint8_t* r, size_t len, JMessage* m)
{
    m->comm_opcode = ZRK_SW_MGMT_RESP;
    m->u.sm_resp.zrk_mgmt_cmd = ZRKMC_GET_JTAG_ID;
    m->u.sm_resp.return_code = 0;
    m->u.sm_resp.ID_info.ring_target = r[6];
    // An ID is two words, so the word count is halved. The result is cut to the 8 slots and to the
    // bytes received: 34 bytes in all leave 20 of data, so 5 IDs are read and the other slots
    // become 0.
    size_t n = r[8] / 2;
    if (n > 8) n = 8;
    if (n > dataAvail(len) / 4) n = dataAvail(len) / 4;
    for (size_t k = 0; k < 8; ++k)
        m->u.sm_resp.ID_info.jtag_id[k] = k < n ? wire::get32be(r + C71_RESP_DATA + 4 * k) : 0;
    m->payload_length = 4 * r[9] + 12;
    return JMSG_FIXED + m->payload_length;
}

size_t kes_riser_resp(const uint8_t* r, size_t len, JMessage* m)
{
    m->comm_opcode = ZRK_SW_MGMT_RESP;
    m->u.sm_resp.zrk_mgmt_cmd = ZRKMC_GET_RISER_IDS;
    m->u.sm_resp.return_code = 0;
    size_t n = dataAvail(len);
    for (size_t k = 0; k < 16; ++k) m->u.sm_resp.interposer_ids[k] = k < n ? r[C71_RESP_DATA + k] : 0;
    // Two leading words and 16 IDs, each widened from one byte to four: 8 + 64 = 72.
    m->payload_length = 72;
    return JMSG_FIXED + m->payload_length;
}

size_t kes_reset_resp(const uint8_t*, size_t, JMessage* m)
{
    m->comm_opcode = ZRK_SW_MGMT_RESP;
    m->u.sm_resp.zrk_mgmt_cmd = ZRKMC_RESET_COMP;
    m->u.sm_resp.return_code = 0;
    m->payload_length = 8;
    return JMSG_FIXED + m->payload_length;
}

size_t kes_c71_resp(const uint8_t* r, size_t len, JMessage* m)
{
    uint8_t letter = r[5];
    // A 'w' answer holds one set of values whatever the chip map says; the others hold one per
    // chip in the map.
    uint32_t chips = letter == 'w' ? 1 : uint32_t(bits(r[7]));
    uint32_t regs = r[9];
    m->comm_opcode = letter == 'W' ? WRITE_D_RESP : letter == 'r' ? READ_SUP_RESP : WRITE_SUP_RESP;
    m->u.rs_resp.chips.ring_target = r[6];
    m->u.rs_resp.chips.chip_map = r[7];
    m->u.rs_resp.addr_count = regs;
    // Only what arrived and only what value[] holds.
    const uint8_t* d = r + C71_RESP_DATA;
    size_t avail = dataAvail(len);
    std::memset(m->u.rs_resp.value, 0, sizeof m->u.rs_resp.value);
    size_t k = 0;
    for (uint32_t i = 0; i < regs && k < 29 && 2 * (i + 1) <= avail; ++i) m->u.rs_resp.value[k++] = wire::get16be(d + 2 * i);
    // The wire carries the values register by register, chip by chip
    // within each; the message keeps them chip by chip.
    size_t base = 2 * size_t(regs);
    for (uint32_t c = 0; c < chips; ++c)
        for (uint32_t i = 0; i < regs; ++i) {
            // value[] starts with the regs addresses, then one block of regs values per chip. With
            // 2 registers and 3 chips, register 1 of chip 1 goes to slot 2 + 2 + 1 = 5 and is read
            // from offset 4 + 4 * (3 + 1) = 20.
            size_t dst = regs + size_t(c) * regs + i;
            size_t off = base + 4 * (size_t(i) * chips + c);
            if (dst < 29 && off + 4 <= avail) m->u.rs_resp.value[dst] = wire::get32be(d + off);
        }
    m->payload_length = 4 * (regs + chips * regs) + 12;
    return JMSG_FIXED + m->payload_length;
}

namespace {
// Shared by the read and write answers, which differ only in the code stored. The word count is
// turned into bytes and cut to the 32-byte field and to what arrived; the field is cleared first,
// so a short answer leaves zeros behind it.
size_t scratch(const uint8_t* r, size_t len, JMessage* m, uint32_t code)
{
    m->comm_opcode = code;
    size_t n = 2 * size_t(r[8]);
    if (n > sizeof m->u.scratchpad) n = sizeof m->u.scratchpad;
    if (n > dataAvail(len)) n = dataAvail(len);
    std::memset(m->u.scratchpad, 0, sizeof m->u.scratchpad);
    std::memcpy(m->u.scratchpad, r + C71_RESP_DATA, n);
    m->payload_length = uint32_t(n);
    return JMSG_FIXED + n;
}
}  // namespace

size_t kes_read_scratchpad_resp(const uint8_t* r, size_t len, JMessage* m)
{
    return scratch(r, len, m, READ_SCRATCHPAD_RESP);
}

size_t kes_write_scratchpad_resp(const uint8_t* r, size_t len, JMessage* m)
{
    return scratch(r, len, m, WRITE_SCRATCHPAD_RESP);
}
