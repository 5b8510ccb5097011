#ifndef TKR_MSG_H
#define TKR_MSG_H

// Task-to-task messages. They never leave the process, decode as nothing and
// dump as a plain MSG. The sender fills hw.msgtype, hw.loc and the
// arguments; the receiver owns and deletes the object.

#include <cstdint>
#include <list>
#include <vector>

#include "BPA_MSGs.h"
#include "MSG.h"

enum MSSReasonCode : int32_t {
    MASTER_TAKEOVER = 0,
    MSS_RESIGNATION = 1,
    SMA_LINK_DOWN = 2,
    SMA_DOWN = 3,
    CEC_DOWN = 4
};

// The common internal message: a 12-byte argument area read, by agreement
// on the type, as reason, port, SwitchReset or epid/old_scn/new_scn. All
// twelve bytes start at zero; bytes 6-11 are never set.
class Tkr_MSG : public MSG {
public:
    Tkr_MSG() : args{} {}
    ~Tkr_MSG() override = default;

    union {
        uint8_t args[12];
        MSSReasonCode reason;
        uint32_t port;
        uint32_t SwitchReset;
        struct {
            uint16_t epid;
            uint16_t old_scn;
            uint16_t new_scn;
        };
    };
    // TK_SMALINKUP: the sender took one use of the CEC's download window for
    // the receiver (as for SmaNeedRoutes_MSG below).
    bool windowUse = false;
};
static_assert(sizeof(Tkr_MSG::args) == 12, "argument area");

// TK_FRUINFO: the FRUs of one frame.
class FRU_MSG : public MSG {
public:
    ~FRU_MSG() override = default;
    std::vector<fru_info> frutbl;
};

// TK_SWITCHPOWEROFF: hw.loc names the switch board.
class SwitchPowerOff_MSG : public MSG {
public:
    ~SwitchPowerOff_MSG() override = default;
};

// TK_SMANEEDSROUTES, TK_SMAPATHCHK, TK_SMANOTUSED: the adapters concerned.
// `windowUse`: the sender took one use of the CEC's download window for the
// receiver, so that the window it opened outlives the hand-over; the
// receiver gives that use back once it holds its own (or gives up).
class SmaNeedRoutes_MSG : public MSG {
public:
    ~SmaNeedRoutes_MSG() override = default;
    std::list<loc_id_t> sma_list;
    bool windowUse = false;
};

class SmaPathChk_MSG : public MSG {
public:
    ~SmaPathChk_MSG() override = default;
    std::list<loc_id_t> sma_list;
    bool windowUse = false;
};

class SmaNotUsed_MSG : public MSG {
public:
    ~SmaNotUsed_MSG() override = default;
    std::list<loc_id_t> sma_list;
    bool windowUse = false;
};

// TK_RESETSWITCHERRORS.
class SwitchErrorReset_MSG : public MSG {
public:
    ~SwitchErrorReset_MSG() override = default;
    loc_id_t SwitchLoc;
};

// The link tests of the diagnostics task: one link end.
class LineContTest_MSG : public MSG {
public:
    ~LineContTest_MSG() override = default;
    loc_id_t location_id;
    uint32_t port = 0;
};

class LinkVerTest_MSG : public MSG {
public:
    ~LinkVerTest_MSG() override = default;
    loc_id_t location_id;
    uint32_t port = 0;
};

class WrapTest_MSG : public MSG {
public:
    ~WrapTest_MSG() override = default;
    loc_id_t location_id;
    uint32_t port = 0;
};

// TK_MLT_STATUS: computed and read multicast entries and, per entry, 1 when
// they agree, else 0.
class EXT_MLT_STATUS_MSG : public MSG {
public:
    ~EXT_MLT_STATUS_MSG() override = default;
    std::vector<uint32_t> expectedMLT;
    std::vector<uint32_t> actualMLT;
    std::vector<int32_t> status;
};

#endif
