#ifndef HARDWARETBL_H
#define HARDWARETBL_H

// The daemon's inventory of what it found behind each vport: frame, cage,
// code level and FRUs of a frame's power controller (BPA); frame, cage,
// machine type-model, adapters and this console's event registration of a
// CEC's service processor (CSP). One process-wide instance, TKR_Comm::hwtbl.
//
// No lock: the start-up exploration uses it on the main thread, afterwards
// only the communication task's thread (and the shutdown, once the tasks
// have been told to stop). Operations on a vport without a record do
// nothing; the lookups return false.

#include <list>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "BPA_MSGs.h"
#include "HwWire.h"
#include "TimeVal.h"

// FRU codes the table tells apart.
constexpr unsigned char FRU_SWITCH = 0x46;
constexpr unsigned char FRU_IO_DRAWER = 0x47;
constexpr unsigned char FRU_CEC_A = 0x48;
constexpr unsigned char FRU_CEC_B = 0x4B;

// This console's event registration on a service processor.
struct csp_register {
    uint32_t tkrreg = 0;     // 0: not registered
    uint32_t eventreg = 0;   // event note setting
    uint16_t freq = 0;       // poll frequency
    uint8_t timeout = 0;
    uint8_t stat = 0;        // connect status
};

struct vport_info {
    uint32_t vport = 0;
    bool isabpa = true;
    uint32_t frame = 0;
    uint32_t cage = 0;                // BPA: 255
    int32_t state = 0;
    bool explored = false;
    std::string codelevel = "?? Not accessible ??";   // BPA: "%9X"
    std::string mtms;
    uint32_t physical_cage = 0;
    csp_register mycsp;
    std::set<fru_info> devices;       // BPA: FRUs; CSP: adapters (uid = fru = device)
    std::vector<fru_info> frulist;    // BPA: FRUs being collected
    TimeVal bootime;                  // exploring: its start; explored: its duration
};

// A frame and cage, ordered by frame then cage (the kind takes no part).
struct path {
    int frame = 0;
    int cage = 0;
    bool isabpa = false;
    bool operator<(const path& o) const
    {
        return frame != o.frame ? frame < o.frame : cage < o.cage;
    }
};

class HardwareTbl {
public:
    void NewBpa(unsigned vport);
    void NewCsp(unsigned vport);
    // Replaces the record of device.vport, keeping its exploration start.
    void NewVPort(vport_info device);
    void BpaFrame(unsigned vport, unsigned frame);
    void BpaCode(unsigned vport, unsigned code);
    void AddFru(unsigned vport, fru_info device);
    void DownVPort(unsigned vport);
    bool GetVPortInfo(unsigned vport, vport_info& port_data);
    bool SetVPortInfo(unsigned vport, vport_info port_data);
    // The exploration of `vport` ended (well or not): start time to duration.
    void EndBoot(unsigned vport);
    bool HwExplored();
    bool HasBpa(int frame);
    bool HasCsp(int frame, int cage);
    bool HasSw(int frame, int cage);
    void GetSW(unsigned vport, std::list<fru_info>& ssplst);
    void GetAllSW(std::list<loc_id_t>& ssplst);
    // Of a CEC's two service-processor vports the higher one carries the
    // event registration: `reg` gets the vports to register, `dereg` those
    // to release.
    void VerifyCspRegister(std::list<unsigned>& reg, std::list<unsigned>& dereg);
    // The same for one CEC; reg and dereg keep the caller's values when
    // nothing is to change.
    void VerifyCspRegister(unsigned frame, unsigned cage, unsigned& reg, unsigned& dereg);

    // The record block of the hardware table file, with "New explore: " and
    // the date in front; nothing for a vport without a record.
    void Dump(std::ostream& os, unsigned vport);
    // The start-up contents of the file.
    void DumpTbl(std::ostream& os);
    // One line per frame and cage with its vports, in the stream's base.
    void DumpPaths(std::ostream& os);

    // "/var/lumo/log/tkrhw.cfg" under the process's root.
    static std::string FileName();

    std::list<vport_info> hwconfig;   // at most one record per vport, in order added

private:
    vport_info* find(unsigned vport);
    void block(std::ostream& os, const vport_info& r);
};

#endif
