#ifndef SWITCHINIT_H
#define SWITCHINIT_H

// Bring-up of one switch board, a chain of DCA requests each started by
// the reply to the one before: power status; riser inventory, riser I2C
// registers and the reset of the chips' error registers; a BIST of each
// cabled riser; system event 4031 and the fourteen connection-register
// reads on all 8 chips, checked register by register; and, once the
// controller knows the topology, the enables (sendEnables) and the chips'
// location ids (updateSwitchLocids).
//
// The controller creates one object per board (TK_NEWSSP, or the board's
// power-on-complete event), hands it every reply of its frame and cage and
// deletes it when it is finished (canDelete and no JREAD, JREADCONNX,
// JWRITE or JWRITED entry) or has failed (S_UNUSEABLE, S_FRAME_DOWN).
// Results: 0, RC_DEVDB_ERROR (3: a database update failed, fatal for the
// daemon), RC_NO_DATA (2), RC_BAD_POWER_STATUS (11), or a failed reply's
// returncode. INIT thread only.

#include <array>
#include <list>

#include "Switch.h"

class RiserInventory_MSG;
class SwJtagWrite_MSG;
class SwJtagMulti_MSG;
class SwitchPowerStat_MSG;
class DcaRiserBist_MSG;
class RiserI2C_MSG;
struct zrk_register_t;

// Register addresses and the values the bring-up writes.
constexpr unsigned R_RCVR_01 = 0x0B, R_RCVR_23 = 0x0C, R_RCVR_45 = 0x0D, R_RCVR_67 = 0x0E;
constexpr unsigned R_REG_1E = 0x1E, R_ENABLES1F = 0x1F, R_REG_20 = 0x20;
constexpr unsigned R_ERREP_23 = 0x23, R_ERREP_24 = 0x24, R_ERREP_25 = 0x25, R_ERREP_26 = 0x26;
constexpr unsigned R_ERREP_27 = 0x27, R_ERREP_28 = 0x28, R_ERREP_29 = 0x29;
constexpr unsigned R_DIAGSTAT = 0x30, R_TOD_HIGH = 0x32, R_LOCID = 0x34, R_SIGNATURE = 0x36;
constexpr unsigned R_RESET_40 = 0x40, R_RESET_41 = 0x41, R_RESET_42 = 0x42, R_PERF_CTR = 0x44;
constexpr unsigned R_CABLE_DELAY_P0 = 0x84, R_LOCID_P0 = 0x94, R_PORTIDS = 0x9C, R_Vl_COUNT_P0 = 0xB0;

constexpr uint32_t REG1E = 0x80FF0A0A, REG20 = 0x000F0002, REG44 = 0x8000001D, REG28 = 0xFFFFFFFF;
constexpr uint32_t REG30 = 0, REG29 = 0xFEFFBC00, REG25 = 0xFFFFFFFF, REG26 = 0x00FF00FF;
constexpr uint32_t REG23 = 0x00FF00FF, REG23NODE = 0x000F000F;
constexpr uint32_t REG24_DEFAULT = 0xFF0000FF, REG24NODE = 0xFF000F0F;
constexpr uint32_t REG27 = 0xFF00FFFF, REG27NODE = 0xFF000F0F;

constexpr uint32_t KES_SWITCH_BIST = 0xD1C4F2EF;
constexpr uint32_t KES_RISER_BIST = 0x28279BE6;
constexpr uint32_t DIAGS_RUNNING = 0x80000000, DIAG_PORT_MASK = 0xFF0000;
constexpr unsigned char SW_POWER_OK = 0x91, POR_OK = 0x80;
constexpr unsigned DCA_INTERFACE_LEVEL = 2;
constexpr unsigned char ALL_INITED = 0xFF;
constexpr unsigned MAX_JTAG_READ = 3;

// Hardware-error codes (component in the comment).
constexpr uint16_t WRAP_RISER_INSTALLED = 0xF0FE;    // RISER
constexpr uint16_t BAD_RISER = 0xF0FF;               // RISER
constexpr uint16_t BAD_RISER_BIST = 0xF0F1;          // RISER
constexpr uint16_t ONBOARD_LINK_DISABLED = 0xF0FF;   // SWTLNK
constexpr uint16_t WRAP_PLUG_INSTALLED = 0xF0FE;     // SWTLNK
constexpr uint16_t NON_TIMING_LINK = 0xF0FD;         // SWTLNK
constexpr uint16_t BAD_BIST = 0xF0F1;                // SWT
constexpr uint32_t BAD_FRAME = 0xBB10F0F7, BAD_CAGE = 0xBB10F0F8, BAD_CHIP = 0xBB10F0F9,
                   BAD_FRAME_CAGE = 0xBB10F0FA;

struct credit_count_t {
    uint32_t vl_value[PORTS_PER_CHIP] = {};
    bool credit_error = false;
    bool error_enqueued = false;
};

struct I2C_regs {
    uint16_t reg1 = 0;
    uint16_t reg2 = 0;
};

class SwitchInit : public Switch {
public:
    enum usage_tag_t { INIT = 0, RESET = 1 };
    using usage_t = usage_tag_t;

    // OP_INIT, S_UNKNOWN, no entries (the controller passes 0, 0, 0).
    SwitchInit(unsigned network, unsigned plane, unsigned type, unsigned frame, unsigned cage);

    // Step 1: the power-status query (correlator 0x11), QSTAT 7. Returns 0.
    int sendQryDCAStat();
    // 0 (S_POWERED_ON, risers and I2C asked), 11 not usable, 3, or the
    // reply's returncode.
    int SwitchPowerStatusResp(SwitchPowerStat_MSG* m);
    // 0 (BIST and connection reads sent when a riser is cabled), 3, or the
    // reply's returncode.
    int RiserQueryResp(RiserInventory_MSG* m);
    int ReadRiserI2CResp(RiserI2C_MSG* m);
    int ReadRiserBistResp(DcaRiserBist_MSG* m);

    // The fourteen reads on all chips; S_INIT_STARTED.
    int sendReadConnx();
    int SwJtagReadResp(SwJtagRead_MSG* m) override;
    // A read with correlator bit 0x10: only traced.
    int ReadRegsResp(SwJtagRead_MSG* m);
    int checkRcvrStates(unsigned chip, unsigned p1, zrk_register_t& reg, unsigned char corr);
    int checkDiagStat(unsigned chip, uint32_t v);
    int checkLocID(unsigned chip, uint32_t v);
    int checkSignature(unsigned chip, uint32_t v);
    void checkCreditError(unsigned chip, unsigned port, uint32_t v);
    // Appends the links found timing that the database still has TIMING.
    bool getPortsTiming(std::list<lnk_id_t>& links);

    int sendEnables();
    int updateSwitchLocids();
    int SwJtagWriteResp(SwJtagWrite_MSG* m);
    int SwJtagMultiResp(SwJtagMulti_MSG* m);
    // Every chip enabled or in error. A chip that was not powered when the
    // enables were sent counts as in error (see sendEnables).
    bool canDelete() const { return (switch_init_state | chip_error_mask) == ALL_INITED; }

    usage_tag_t getUsageTag() const { return usage_tag; }
    void setUsageTag(usage_tag_t t) { usage_tag = t; }
    unsigned getRediscoverType() const { return rediscoverType; }
    void setRediscoverType(unsigned t) { rediscoverType = t; }
    unsigned getInterfaceLevel() const { return interface_level; }
    void setInterfaceLevel(unsigned l) { interface_level = l; }
    bool getMltIsLoaded() const { return mlt_is_loaded; }
    void setMltIsLoaded(bool v) { mlt_is_loaded = v; }
    bool getSwitchPortTiming() const { return switch_port_timing; }

    // The riser number (1-16) of a chip's port 0-3.
    static unsigned riserNumber(unsigned chip, unsigned port);

    uint32_t link_sync_err_rep[CHIPS_PER_BOARD];
    unsigned char ports_timing[CHIPS_PER_BOARD] = {};
    unsigned char switch_init_state = 0;
    unsigned char chip_error_mask = 0;
    std::array<credit_count_t, CHIPS_PER_BOARD> credit_count_list{};
    bool mlt_is_loaded = false;
    bool switch_port_timing = false;
    unsigned rediscoverType = 0;
    unsigned interface_level = DCA_INTERFACE_LEVEL;
    usage_tag_t usage_tag = INIT;
    I2C_regs I2Cregs[RISERS_PER_BOARD];
};

#endif
