#ifndef CECSUM_H
#define CECSUM_H

// Per-CEC summary counters of the initialisation snapshot, parallel to the
// CEC registry: the registry index of a CEC also indexes its summary. Part
// of the Init trace log; INIT thread only (addCec takes the registry lock).

#include <vector>

#include "CecStates.h"

struct CecSumData {
    unsigned int tableDownLoadErrors = 0;
    unsigned int totalSmas = 0;
    unsigned int SmasInEPmap = 0;
    unsigned int p0LinksTimed = 0;
    unsigned int p1LinksTimed = 0;
};

class CecSum : public CecStates {
public:
    // Registers the CEC; when the registry gained it, a zeroed summary.
    void addCec(loc_id_t cec) override;
    // Nothing for a CEC that is not registered.
    void bumpTableDownLoadErrors(loc_id_t cec);
    void setTotalSmas(loc_id_t cec, unsigned int count);
    void reset(loc_id_t cec);

    static std::vector<CecSumData> sumData;
};

#endif
