#ifndef SWITCH_H
#define SWITCH_H

// Base of the switch bring-up objects: the board or chip they work on, the
// adapter links found up, and the acknowledgements still expected.

#include <list>
#include <vector>

#include "HwWire.h"

// Kinds of outstanding acknowledgement.
enum S_ACK_type_t {
    JREAD = 0, JREADCONNX = 1, JWRITE = 2, JWRITED = 3, JWRITEM = 4,
    QRIS = 5, QI2C = 6, QSTAT = 7, QBIST = 8, DCAREAD = 9,
};
constexpr unsigned S_ACK_TYPES = 10;

enum board_state_t {
    S_FRAME_DOWN = -1, S_UNKNOWN = 1, S_POWERED_ON = 2, S_INIT_STARTED = 3,
    S_ENABLE = 4, S_INITIALIZED = 5, S_UNUSEABLE = 6,
};

enum switch_optype_t { OP_INIT = 0, OP_EVENT = 1 };

enum sma_lnkup_t { SMA_UNKNOWN = 0, SMA_RECABLE = 1, SMA_NEW = 2 };

// An adapter link found up by a switch object.
struct node_lnk_t {
    loc_id_t loc;           // the adapter
    unsigned int port = 0;
    loc_id_t sw_nbr_loc;    // the switch chip
    unsigned int sw_nbr_port = 0;
    sma_lnkup_t lnkup_type = SMA_UNKNOWN;
};

struct credit_count_t {
    unsigned int vl_value = 0;
    bool credit_error = false;
    bool error_enqueued = false;
};

// Used on the INIT thread only; held by value in the INIT lists.
class Switch {
public:
    Switch() = default;
    explicit Switch(loc_id_t loc, switch_optype_t op) : locid(loc), optype(op) {}
    virtual ~Switch() = default;

    // Removes the first outstanding acknowledgement of the type equal to
    // value / whether one is outstanding.
    void removeACK(S_ACK_type_t type, unsigned int value);
    bool findACK(S_ACK_type_t type, unsigned int value) const;
    void addACK(S_ACK_type_t type, unsigned int value);
    // True while any acknowledgement list is not empty.
    bool OutstandingAcks() const;
    // Traces the outstanding acknowledgements into the Init trace log.
    virtual void printACKs();

    loc_id_t locid;
    switch_optype_t optype = OP_INIT;
    std::list<node_lnk_t> node_links;
    std::list<unsigned int> ack_list[S_ACK_TYPES];
};

#endif
