#ifndef DIAG_DEFS_H
#define DIAG_DEFS_H

// Result codes, switch-chip registers, masks and tables of the link
// diagnostics.

#include <cstdint>
#include <vector>

#include "DCA_MSGs.h"

// Results of the tests and of their building blocks.
enum DiagResult : int {
    // SUCCESS (0) is the device database's own.
    RECV_WRONG_MSG = 7,
    JTAGREAD_FAILED = 8,
    JTAGWRITE_FAILED = 9,
    NO_RISER_FOUND = 10,
    LINK_SYNC_ERROR = 11,
    LINK_DISABLED = 21,
    RC_DIAG_STATE_NOT_SET = 19,
    RC_DIAG_DEVDB_NOT_SET = 20,
    RC_DIAG_RISER_NOT_SEATED = 21,
    RC_DIAG_BIST_FAILED = 22,
    RC_DIAG_LINE_CONT_FAILED = 23,
    RC_DIAG_LINK_SYNC_ERROR = 24,
    RC_DIAG_WRAP_TEST_ERROR = 25,
    RC_DIAG_WRAP_PLUG_MISSING = 26,
    RC_DIAG_LINK_DISABLED = 27,
    RC_DIAG_WRAP_PLUG_INSTALLED = 28,
};
// A building block's answer from queryRiserType: a wrap card in the slot.
constexpr int WRAP_CARD_FOUND = 22;

// Switch-chip registers.
enum : uint32_t {
    R_REG_02 = 0x02,
    R_FEC_03 = 0x03,
    R_SEC_04 = 0x04,
    R_SEC_05 = 0x05,
    R_LINKSYNC = 0x05,
    R_SEC_06 = 0x06,
    R_SEC_07 = 0x07,
    R_SEC_08 = 0x08,
    R_SEC_09 = 0x09,
    R_SEC_0A = 0x0A,
    R_RCVR_01 = 0x0B,
    R_RCVR_23 = 0x0C,
    R_RCVR_45 = 0x0D,
    R_RCVR_67 = 0x0E,
    R_ENABLES1F = 0x1F,
    R_REG_20 = 0x20,
    R_ERREP_23 = 0x23,
    R_ERREP_24 = 0x24,
    R_ERREP_29 = 0x29,
    R_DIAGSTAT = 0x30,
    R_RISER_TYPE = 0x31,
    R_TOD_HIGH = 0x32,
    R_TOD_LOW = 0x33,
    R_LOCID = 0x34,
    R_SIGNATURE = 0x36,
    R_RESET_40 = 0x40,
    R_RESET_41 = 0x41,
    R_RESET_42 = 0x42,
    R_PERF_CTR = 0x44,
    R_BCAST_92 = 0x92,
    R_LOCID_P0 = 0x94,
    R_TEST_CTL = 0x11E,
    R_TEST_SET_P0 = 0x11F,
    R_TEST_DATA_P0 = 0x127,
};

constexpr unsigned CHIPS_PER_BOARD = 8;
constexpr unsigned RISERS_PER_BOARD = 16;
constexpr uint32_t DIAGS_RUNNING = 0x80000000;
constexpr uint32_t DIAG_PORT_MASK = 0x00FF0000;
constexpr uint32_t SWITCH_DIAG_MASK = 0xFFFF0000;
constexpr uint32_t FEC_LINK_SYNC = 0x02000000;
constexpr uint32_t BCAST_BITS_44 = 0x03FF0000;      // bits 16-25
constexpr uint32_t BCAST_OFF_92 = 0x80000000;

inline uint8_t chipMask(unsigned chip) { return uint8_t(1u << (chip & 7)); }
inline uint8_t portBit(unsigned port) { return uint8_t(0x80u >> (port & 7)); }
inline uint32_t linkSyncBit(unsigned port) { return 0x8000u >> (port & 7); }
inline uint32_t riserTypeMask(unsigned port) { return 0xC0000000u >> (2 * (port & 7)); }
inline uint32_t diagStateValue(unsigned port) { return (0x8000u | (0x80u >> (port & 7))) << 16; }
// An error-enable register with the port's bit cleared in all four bytes.
inline uint32_t portEnableMask(unsigned port) { return ~(0x80808080u >> (port & 7)); }
// The receiver-state register of a port and the port's timed bit in it.
inline uint32_t rcvrReg(unsigned port) { return R_RCVR_01 + (port & 7) / 2; }
inline uint32_t timedBit(unsigned port) { return (port & 1) ? 0x80u : 0x800000u; }

// Riser slot (1-16) and riser port (1-2) of a chip port; -1 for ports above
// 3 and chips above 7, which leave the board through no riser.
int riserSlot(unsigned chip, unsigned port);
int riserPort(unsigned chip, unsigned port);

struct FecRow {
    uint32_t mask;
    const char* text;
};
// One row per bit of the first error capture register, most significant
// first; the searches look at rows 0 to FEC_NAMED_ROWS - 1.
extern const FecRow FEC[32];
// The wrap test's copy of the table: the same rows.
extern const FecRow (&W_FEC)[32];
constexpr unsigned FEC_NAMED_ROWS = 27;

// The self-test signatures of a good chip.
bool goodSignature(uint32_t sig);

// The write that starts the port test on a chip port (the error enables
// with the port masked, the setting and the pattern), and the one that stops
// it and gives the enables back.
std::vector<zrk_register_t> testStartList(int port, const uint32_t masked[7]);
std::vector<zrk_register_t> testStopList(int port, const uint32_t en[7]);

// The serviceable-event texts.
extern const char* const DIAG_EVENT_TEXT;   // link verify, line continuity
extern const char* const WRAP_EVENT_TEXT;   // wrap testing
constexpr unsigned ELA_DATA_SIZE = 70;

// The port's 2-bit field in R_RISER_TYPE.
enum : uint32_t {
    RISER_TYPE_MASK_PORT0 = 0xC0000000,
    RISER_TYPE_MASK_PORT1 = 0x30000000,
    RISER_TYPE_MASK_PORT2 = 0x0C000000,
    RISER_TYPE_MASK_PORT3 = 0x03000000,
    RISER_TYPE_MASK_PORT4 = 0x00C00000,
    RISER_TYPE_MASK_PORT5 = 0x00300000,
    RISER_TYPE_MASK_PORT6 = 0x000C0000,
    RISER_TYPE_MASK_PORT7 = 0x00030000,
};

#endif
