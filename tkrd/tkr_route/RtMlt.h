#ifndef RT_MLT_H
#define RT_MLT_H

#include <cstdint>
#include <list>
#include <vector>

#include "DeviceDB.h"

// One multicast-table value: the chip level it serves and the value of
// register 0x92.
struct MltEntry {
    int level = 0;
    uint32_t reg_value = 0;
};

// The multicast-table values of one topology and, per switch board, the
// eight values of its chips. Read-only after generateMltEntries.
class MltGeneration {
public:
    explicit MltGeneration(Topology_t topology);
    ~MltGeneration();
    MltGeneration(const MltGeneration&) = delete;
    MltGeneration& operator=(const MltGeneration&) = delete;

    void generateMltEntries();
    // Appends, chip 0 to 7, the value of each chip that has a level with an
    // entry; mlt is not cleared first.
    void getMltEntry(unsigned short swt, std::vector<unsigned int>& mlt);
    // Level of chip 0-7 on board swt, 0 when it has none.
    static int chipLevel(Topology_t topology, unsigned short swt, int chip);

    Topology_t topology;
    std::list<MltEntry*> mlt_entry;
};

#endif
