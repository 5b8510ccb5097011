#ifndef FRM_ENV_DCA_MSG_H
#define FRM_ENV_DCA_MSG_H

// The JTAG request model of the frame-environment tools and its translation
// to and from the DCA commands that travel inside BPC command 0x71 (0x84 and
// 0x85 for cage power). JMessage is an in-process record (host order); the
// DCA commands are wire images built and read byte by byte (multi-byte DCA
// fields big-endian). Decoders trust nothing of the response: every copy is
// bounded by the bytes received and by the size of the field it fills.

#include <cstddef>
#include <cstdint>

// The correlator the tools put in header bytes 14-29 (host order).
struct hs_corr {
    uint32_t Length;
    uint32_t Seq_no;
    uint32_t stamp_sec;
    uint32_t stamp_usec;
};

enum JRequestTypes : uint32_t {
    JTAG_ATTENTION = 0,
    JTAG_BUSY = 1,
    DCA_NOT_RESPONDING = 2,
    WRITE_SUP_REGS = 3,
    WRITE_SUP_RESP = 4,
    WRITE_DISTINCT = 5,
    WRITE_D_RESP = 6,
    READ_SUP_REGS = 7,
    READ_SUP_RESP = 8,
    POWER_CONTROL = 9,
    POWER_CONTROL_RESP = 10,
    ZRK_SW_MGMT = 11,
    ZRK_SW_MGMT_RESP = 12,
    READ_SCRATCHPAD = 13,
    READ_SCRATCHPAD_RESP = 14,
    WRITE_SCRATCHPAD = 15,
    WRITE_SCRATCHPAD_RESP = 16,
    ASYNC_REQUEST = 17,
};
extern const char* const JRequestName[18];
// The name of a request code, "?" beyond the table.
const char* jrequest_name(uint32_t code);

enum pwr_cmds : uint32_t { PWR_ON_REQUEST = 1, PWR_OFF_REQUEST = 2, PWR_BIAS_HIGH = 3, PWR_BIAS_LOW = 4, PWR_BIAS_NOM = 5 };
enum zrk_mgmt_cmds : uint32_t { ZRKMC_RESET_COMP = 1, ZRKMC_GET_RISER_IDS = 2, ZRKMC_GET_JTAG_ID = 3 };
enum InterposerTypes { I_LDC = 0, I_FBC = 1, I_LDO = 2, I_UNKNOWN = 3 };
extern const char* const InterposerName[4];

constexpr uint32_t JM_FUNC_MARK = 0x12345678;
constexpr uint32_t JM_NODE_MARK = 0xFEDCBA98;
constexpr uint32_t JM_RTYPE_MARK = 0x0FEEDFED;
constexpr uint32_t JM_ROP_MARK = 0x0FED0FED;

struct jchips {
    uint32_t ring_target;
    uint32_t chip_map;
};

struct JMessage {
    uint32_t func_id;
    uint32_t node_id;
    uint32_t slot_id;
    uint32_t comm_opcode;
    uint32_t resource_type;
    uint32_t resource_opcode;
    hs_corr corr;
    uint32_t DCA_return_code;
    uint32_t payload_length;
    union {
        struct { uint32_t pwr_cmd; } pc;
        struct { uint32_t pwr_cmd, return_code; } pc_resp;
        struct { jchips chips; uint32_t addr_count; uint32_t addr[14]; } rs;
        struct { jchips chips; uint32_t addr_count; uint32_t value[29]; } rs_resp;
        struct {
            uint32_t zrk_mgmt_cmd;
            union { uint32_t reset_target; uint32_t ring_target; };
        } sm;
        struct {
            uint32_t zrk_mgmt_cmd, return_code;
            union {
                uint32_t interposer_ids[16];
                struct { uint32_t ring_target; uint32_t jtag_id[8]; } ID_info;
            };
        } sm_resp;
        struct { jchips chips; uint32_t addr_count; struct { uint32_t addr, new_value; } regs[29]; } ws;
        struct { jchips chips; uint32_t addr; uint32_t new_value[8]; } wd;
        uint8_t scratchpad[32];
    } u;
};

// Wire sizes and offsets of the DCA command and response images.
constexpr size_t C71_CMD_SIZE = 129;       // c71_cmd
constexpr size_t C71_DATA_OFF = 15;
constexpr size_t C71_DATA_MAX = 114;
constexpr size_t C70_CMD_SIZE = 131;       // c70_cmd
constexpr size_t C70_DATA_OFF = 11;
constexpr size_t C70_DATA_MAX = 120;
constexpr size_t C71_RESP_SIZE = 128;      // c71_response
constexpr size_t C71_RESP_DATA = 14;
constexpr size_t C70_RESP_SIZE = 130;      // c70_response
constexpr size_t C70_RESP_DATA = 10;
constexpr size_t DCA_ASYNCH_SIZE = 128;    // dca_asynch
constexpr size_t BPC_ASYNCH_SIZE = 50;     // bpc_asynch
constexpr size_t JMSG_FIXED = offsetof(JMessage, u);
static_assert(JMSG_FIXED == 48, "JMessage fixed part");
static_assert(sizeof(JMessage) == JMSG_FIXED + 29 * 8 + 12, "JMessage union is the write layout");

// Builders: `buf` holds at least C71_CMD_SIZE bytes. Each returns the length.
size_t kes_jsup_cmd(uint32_t cage, uint8_t letter, uint8_t ring, uint32_t reg_count, uint8_t chip_mask,
                    const uint32_t* addrs, const uint32_t* values, uint8_t* buf);
size_t kes_cage_power_on(uint32_t cage, uint8_t* buf);
size_t kes_cage_power_off(uint32_t cage, uint8_t* buf);
size_t kes_reset_cmd(uint32_t cage, uint8_t target, uint8_t* buf);
size_t kes_get_riser_ids(uint32_t cage, uint8_t* buf);
size_t kes_jtag_id_req(uint32_t cage, uint8_t ring, uint8_t* buf);
size_t kes_read_scratchpad(uint32_t cage, uint8_t* buf);
size_t kes_write_scratchpad(uint32_t cage, const uint8_t* data, uint32_t words, uint8_t* buf);

// Builds the DCA command of a request; 0 when it cannot (message printed).
size_t scanbench2dca(const JMessage* jtmsg, uint8_t* buf);
// Decodes a response of `len` bytes to the BPC command `bpc_cmd_sent`;
// returns the message length, 0 when it is not decodable.
size_t dca2scanbench(const uint8_t* resp, size_t len, uint8_t bpc_cmd_sent, JMessage* out);

// Response decoders (the response is `len` bytes from its BPC return code).
size_t kes_pcntl_resp(const uint8_t* resp, size_t len, JMessage* m);
size_t kes_jtag_id_resp(const uint8_t* resp, size_t len, JMessage* m);
size_t kes_riser_resp(const uint8_t* resp, size_t len, JMessage* m);
size_t kes_c71_resp(const uint8_t* resp, size_t len, JMessage* m);
size_t kes_reset_resp(const uint8_t* resp, size_t len, JMessage* m);
size_t kes_read_scratchpad_resp(const uint8_t* resp, size_t len, JMessage* m);
size_t kes_write_scratchpad_resp(const uint8_t* resp, size_t len, JMessage* m);

#endif
