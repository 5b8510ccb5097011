#ifndef LUMO_TEST_LOC_H
#define LUMO_TEST_LOC_H

// Locations for tests of the daemon and the device database (header only:
// users already see the wire format through their own targets).

#include "HwWire.h"

namespace lumotest {

inline loc_id_t testLoc(unsigned frame, unsigned cage, unsigned chip = 0, unsigned type = NSB)
{
    loc_id_t l;
    l.frame = frame;
    l.uid = cage;
    l.chip = chip;
    l.type = type;
    return l;
}

}  // namespace lumotest

#endif
