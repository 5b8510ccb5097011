#ifndef INITLOCS_H
#define INITLOCS_H

// Small location helpers of the INIT handlers, steps and dispatch.

#include "HwWire.h"

// The board (or CEC) location of a frame and cage, chip 0.
inline loc_id_t frameCage(unsigned frame, unsigned cage, unsigned type = 0)
{
    loc_id_t l;
    l.frame = frame;
    l.uid = cage;
    l.type = type;
    return l;
}

// No location: all bits 0, or for an adapter every bit but the type.
inline bool emptyLocation(const loc_id_t& l)
{
    loc_id_t bare = l;
    bare.type = 0;
    return l.word() == 0 || (l.type == SMA && bare.word() == 0);
}

#endif
