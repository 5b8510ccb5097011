#ifndef VPDDB_H
#define VPDDB_H

#include <fstream>
#include <list>
#include <string>

#include "VpdRecords.h"

// The VPD store: three table files of fixed-size records under
// /opt/lumo/data ("chassis_vpd.db", "bpa_vpd.db", "sma_vpd.db"), one
// writer (the daemon) and any number of readers (tagsift). No index, no
// cache, no lock: every operation scans its table from the start, and a
// reader may meet a partial record at the end, which is never used.
//
// Results: 0 success, 4 nothing found or table empty; putVPD gives -1 when
// the record could not be written or the table could not be read;
// getCECtimestamp gives -1 when the adapter table's status is unavailable.
// Lists are appended to, never cleared; an output record is written only
// on success. Diagnostics go out as trace records ("TKR_VPD").
//
// Not thread-safe: one thread uses the store (and its shared trace buffer)
// at a time.
class vpdDB {
public:
    // Writer: moves the existing tables to "<name>.old" and starts three
    // empty tables. Throws the int 1 when a table cannot be opened.
    vpdDB();
    // Reader: opens the three existing tables for reading; the argument is
    // ignored. Throws the int 1 when a table cannot be opened.
    explicit vpdDB(int);
    ~vpdDB();
    vpdDB(const vpdDB&) = delete;
    vpdDB& operator=(const vpdDB&) = delete;

    // Moves one table file to its ".old" name when it can be opened; a
    // failed move is ignored.
    void renameFiles(char* table_name);

    // Stores the record (160, 1508 or 2284 bytes by the type of `loc`: SMA,
    // BPA or CHASSIS) over the first record of the same frame and uid (and
    // chip for adapters), else appends it. Other types are only traced (0).
    int putVPD(loc_id_t loc, void* record);

    int getCECmtms(std::list<loc_id_t>& cecs, std::list<mtms>& mtms_list);
    // adapter 1: chips 0, 1, 4, 5; adapter 2: chips 2, 3, 6, 7.
    int getSMAvpd(unsigned int frame, unsigned int cage, unsigned int adapter,
                  std::list<smaVPD>& out);
    int getBPAvpdNW(unsigned int network, std::list<bpaVPD>& out);
    int getBPAvpd(unsigned int frame, unsigned int cage, bpaVPD& out);
    int getBPAvpd(mtms frame_mtms, bpaVPD& out);
    int getSwitchvpd(unsigned int frame, unsigned int cage, chassisVPD& out);
    int getSwitchvpd(unsigned int frame, std::list<chassisVPD>& out);
    int getSwitchvpdNW(unsigned int network, std::list<chassisVPD>& out);
    int getSwitchvpd(mtms sw_mtms, chassisVPD& out);
    int getSwitchmtms(unsigned int frame, std::list<mtms>& out);
    // Modification time of the adapter table, seconds since the epoch.
    int getCECtimestamp(long& cec_time);
    // Prints one table to standard output; always 0.
    int showVPD(table_t table);

private:
    void openTables(std::ios::openmode mode);

    std::fstream chassisTbl;
    std::fstream bpaTbl;
    std::fstream smaTbl;
    std::string chassisPath, bpaPath, smaPath;
};

#endif
