#ifndef SWITCH_H
#define SWITCH_H

// Base of the two kinds of object through which INIT talks to one switch
// board: SwitchInit (bring-up) and SwitchEvent (one switch event). A board
// is addressed by frame and cage; it has 8 chips of 8 ports and 16 riser
// slots. Ports 0-3 of a chip leave the board through a riser, ports 4-7
// are on-board links; on a node board (NSB) ports 0-3 of chips 4-7 are node
// ports, cabled to adapters.
//
// Every request goes through the INIT unit's `pkt`; the object keeps one
// entry per register (or per query) whose reply it still expects in
// ack_list, and the controller deletes it when those lists allow. Objects
// are copied member-wise into the controller's lists and deleted through
// the base. INIT thread only; no locking.

#include <cstdint>
#include <list>
#include <vector>

#include "HwWire.h"

class DCA_MSG;
class SwJtagRead_MSG;
class SwJtagMask_MSG;

constexpr int CHIPS_PER_BOARD = 8;
constexpr int PORTS_PER_CHIP = 8;
constexpr int RISERS_PER_BOARD = 16;
constexpr int NODE_PORTS_PER_NSB = 16;

// Chip masks: bit 1 << chip. Port masks: bit 0x80 >> port.
constexpr unsigned char CHIP_0 = 0x01, CHIP_7 = 0x80, ALL_CHIPS = 0xFF;
constexpr unsigned char PORT_0 = 0x80, PORT_7 = 0x01;

// Kinds of outstanding reply (index of ack_list).
enum S_ACK_type_t {
    JREAD = 0, JREADCONNX = 1, JWRITE = 2, JWRITED = 3, JWRITEM = 4,
    QRIS = 5, QI2C = 6, QSTAT = 7, QBIST = 8, DCAREAD = 9,
};
constexpr unsigned SW_MAX_ACK_TYPE = 10;
constexpr unsigned S_ACK_TYPES = SW_MAX_ACK_TYPE;

enum board_state_t {
    S_FRAME_DOWN = -1, S_UNKNOWN = 1, S_POWERED_ON = 2, S_INIT_STARTED = 3,
    S_ENABLE = 4, S_INITIALIZED = 5, S_UNUSEABLE = 6,
};

// Why the object exists.
enum op_t { OP_INIT = 1, OP_EVENT = 2, OP_POWER_ON = 3 };
using switch_optype_t = op_t;

enum lnkup_type_t { SMA_UNKNOWN = 0, SMA_RECABLE = 1, SMA_NEW = 2 };
using sma_lnkup_t = lnkup_type_t;

// Riser types, one byte per link in the device database.
enum riser_type_t {
    RIS_UNKNOWN = 0, RIS_OPT = 1, RIS_FBC = 2, RIS_WRAPPED = 3, RIS_LDC = 4, RIS_NONE = 5,
    RIS_ERROR = 0x80, RIS_INVALID = 0xFF,
};

constexpr unsigned int INVALID_PORT = 0xDEADBEEF;

// Hardware-error components (RISER is also a device type, hence the
// namespace) and flags of the records written here.
namespace hwcomp {
constexpr uint8_t SWT = 0x10, SWTLNK = 0x20, RISER = 0x50;
}
constexpr uint32_t REPORT_ERROR = 0x100, REPORT_INFORMATIONAL = 0;
// deviceType and cageType of a FRU location.
constexpr unsigned FRULOC_ADAPTER = 2, FRULOC_SWITCH = 3, FRULOC_RISER = 4;
constexpr unsigned SWITCH_CG = 0, CEC_CG = 1, BPA_CG = 2;

// A switch-to-adapter link found to lead to an adapter that must be brought
// into the network.
struct node_lnk_t {
    loc_id_t loc;                          // the adapter
    unsigned int port = INVALID_PORT;      // the adapter's port, when read
    loc_id_t sw_nbr_loc;                   // the switch chip
    unsigned int sw_nbr_port = 0;
    lnkup_type_t lnkup_type = SMA_UNKNOWN;
};

class Switch {
public:
    Switch() = default;
    // Location as given (network, plane, type, frame, cage), chip 0.
    explicit Switch(loc_id_t loc);
    Switch(loc_id_t loc, op_t op) : optype(op), locid(loc) {}
    Switch(unsigned network, unsigned plane, unsigned type, unsigned frame, unsigned cage);
    virtual ~Switch() = default;

    // Reply to a JTAG read; the base ignores it.
    virtual int SwJtagReadResp(SwJtagRead_MSG* m);
    // Reply to a masked write: removes its entries; RC_PACKET_ERROR (12)
    // and DCApktError on a failed reply.
    virtual int SwJtagMaskResp(SwJtagMask_MSG* m);
    // Neighbour check of a received location-id register (0x94 + port).
    // 0, or RC_DEVDB_ERROR (3) when the database refused a status.
    virtual int checkNbrRcvd(unsigned chip, unsigned port, uint32_t value);
    virtual int checkSendEnables(unsigned chip, uint32_t value);
    // Traces the outstanding replies into the Init trace log.
    virtual void printACKs();
    // Writes send-enable register 0x1F of one chip: value | portmask << 8.
    virtual void updateSendEnables(uint32_t value, unsigned chip);

    void addACK(S_ACK_type_t type, unsigned int value);
    // Removes the first entry equal to value; nothing when absent.
    void removeACK(S_ACK_type_t type, unsigned int value);
    bool findACK(S_ACK_type_t type, unsigned int value) const;
    // True while any list is not empty.
    bool OutstandingAcks() const;

    static riser_type_t decodeRiserByte(unsigned char b);
    // Traces a failed DCA reply; returncode 4 (frame down) marks the board
    // unreachable and S_FRAME_DOWN. Returns the message's returncode.
    int DCApktError(DCA_MSG* m);
    // Port mask (0x80 >> port) of ports 0-3 of the chip that have a
    // recorded neighbour.
    unsigned char getActiveNodePorts(unsigned chip);
    // Clears stale back-pointers before (L, LP) is linked to (N, NP).
    bool consistencyCheck(loc_id_t& L, unsigned LP, loc_id_t& N, unsigned NP);

    bool onBoardLink(unsigned, unsigned port) const { return port >= 4; }
    bool switch2adapterLink(unsigned chip, unsigned port) const
    {
        return locid.type == NSB && chip >= 4 && chip < 8 && port < 4;
    }
    bool switch2adapterLink(const loc_id_t& chip, unsigned port) const
    {
        return chip.type == NSB && chip.chip >= 4 && port < 4;
    }
    bool switch2switchLink(unsigned chip, unsigned port) const
    {
        return port < 4 && !switch2adapterLink(chip, port);
    }

    op_t getOptype() const { return optype; }
    void setOptype(op_t o) { optype = o; }
    board_state_t getState() const { return state; }
    void setState(board_state_t s) { state = s; }
    unsigned char getSendEnablePortmask() const { return sendEnablePortmask; }
    void setSendEnablePortmask(unsigned char m) { sendEnablePortmask = m; }
    bool portInSendEnableMask(unsigned port) const { return (sendEnablePortmask & (0x80u >> port)) != 0; }

    // Writes every chip's location id (network and plane as the database
    // has them) in one multi-write; nothing without a network.
    int writeLocids(unsigned char user1, unsigned char user2);

    // The board location with the chip field set.
    loc_id_t chipLoc(unsigned chip) const;
    // The 64-bit FRU location of a hardware-error record of this board.
    uint64_t fruLoc(unsigned port, unsigned chip, unsigned card, unsigned type) const;
    // Writes one hardware-error record; a thrown int is traced with `op`.
    static void hwError(const char* op, uint8_t component, uint16_t code, uint64_t fru, const char* text);

    std::list<node_lnk_t> node_links;
    op_t optype = OP_INIT;
    loc_id_t locid;
    std::list<uint32_t> ack_list[SW_MAX_ACK_TYPE];
    uint32_t port_ids_rcvd[CHIPS_PER_BOARD] = {};
    unsigned char sendEnablePortmask = 0;
    board_state_t state = S_UNKNOWN;
};

// printf-style system-event line of the Init trace log ("SYSEVENT: ...").
void syseventf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
