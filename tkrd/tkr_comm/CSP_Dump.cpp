// Dumps of the CSP reply classes: the family dump, then the decoded fields.

#include "CSP_MSGs.h"
#include "MsgDump.h"

void GetCECMTMS_MSG::dump(std::ostream& os) const
{
    CSP_MSG::dump(os);
    // The family part is printed even for a failed reply; this return, repeated in the other
    // dumps, keeps out fields that Decode did not fill.
    if (returncode != 0) return;
    if (!machine.empty() && !sn.empty())
        os << "MTMS - Machine " << machine << " Serial No. " << sn << "\n";
}

void GetCECLocationCode_MSG::dump(std::ostream& os) const
{
    CSP_MSG::dump(os);
    if (returncode != 0) return;
    // cage is a uint8_t, which a stream would print as a character, so it is widened first; 255,
    // the value for an unknown location number, shows as ff.
    os << std::hex << "Location Code " << locode << " Cage " << unsigned(cage) << "\n";
}

void GetCspSysInfo_MSG::dump(std::ostream& os) const
{
    static const char* const names[] = {"State Info:     ", "pad             ", "pad             ",
                                        "pad             ", "adapter ready : "};
    CSP_MSG::dump(os);
    if (returncode != 0) return;
    // Reads the payload again, not the members: single bytes at 16 to 19, then the 32-bit mask at
    // 20, where Decode finds stateInfo and adapter_ready. names holds one label per format letter.
    fieldsAt(os, 16, "BBBBI", names);
    for (unsigned n = 0; n < 8; ++n) os << "Adapter " << n << " isReady " << isReady(n) << "\n";
}

void GetSmaLinkInfo_MSG::dump(std::ostream& os) const
{
    CSP2_MSG::dump(os);
    if (returncode != 0) return;
    os << std::hex << "SMA present " << SMApresent << " - SMA functional " << SMAfunctional << "\n";
    // Records exist for functional adapters only, in reply order, so a record's position here is
    // not a chip number.
    for (const SmaLinkInfo& r : smainfo) {
        os << "smadevice: " << r.smadevice << "\n";
        os << "chipid:    " << r.chipid << "\n";
        os << "mac0a:     " << r.mac0a << "\n";
        os << "mac0b:     " << r.mac0b << "\n";
        os << "mac0stat:  " << r.mac0status << "\n";
        os << "mac1a:     " << r.mac1a << "\n";
        os << "mac1b:     " << r.mac1b << "\n";
        os << "mac1stat:  " << r.mac1status << "\n";
        os << "link0stat: " << r.link0status << "\n";
        os << "link1stat: " << r.link1status << "\n";
        os << "physid:    " << r.physid << "\n";
    }
}

void GetSmaVpd_MSG::dump(std::ostream& os) const
{
    CSP_MSG::dump(os);
    if (returncode != 0) return;
    os << std::hex << "VPD DATA - ";
    for (uint8_t b : VPData) os << "[" << unsigned(b) << "]";
    os << "\n";
}

void GetPollFreq_MSG::dump(std::ostream& os) const
{
    static const char* const names[] = {"Poll Frequency  ", "Timeout         ", "Connect Status  ",
                                        "Lumo Name       "};
    CSP_MSG::dump(os);
    if (returncode != 0) return;
    // The format walks from byte 8: frequency at 8 and 9, timeout at 10, status at 11, name from
    // 12, matching Decode. The name comes from the payload, not from lumoname.
    fieldsAt(os, 8, "SBBx", names);
}

void GetTraceLog_MSG::dump(std::ostream& os) const
{
    CSP2_MSG::dump(os);
    if (returncode != 0) return;
    os << std::hex << "Command Trace Log size :" << size << "\n";
}

void GetCECTOD_MSG::dump(std::ostream& os) const
{
    static const char* const names[] = {"Year ", "Month", "Day  ", "Hour ", "Min  ", "Sec  "};
    CSP_MSG::dump(os);
    if (returncode != 0) return;
    fieldsAt(os, 8, "Sbbbbb", names);
}

void GetFrameNumber_MSG::dump(std::ostream& os) const
{
    static const char* const names[] = {"Frame  "};
    CSP_MSG::dump(os);
    if (returncode != 0) return;
    fieldsAt(os, 8, "S", names);
}

namespace {

// Shared by the two event dumps below, whose replies both hold these 32-bit words at bytes 8 and
// 12.
const char* const eventNames[] = {"Events  ", "Handler "};

}  // namespace

void GetEventNote_MSG::dump(std::ostream& os) const
{
    CSP_MSG::dump(os);
    if (returncode != 0) return;
    fieldsAt(os, 8, "II", eventNames);
}

void TkrGetEvent_MSG::dump(std::ostream& os) const
{
    CSP_MSG::dump(os);
    if (returncode != 0) return;
    fieldsAt(os, 8, "II", eventNames);
}

void SetIplDelay_MSG::dump(std::ostream& os) const
{
    static const char* const names[] = {"Delay  "};
    CSP_MSG::dump(os);
    if (returncode != 0) return;
    // This class has no Decode of its own and stores no delay, so the byte is taken straight from
    // the payload.
    fieldsAt(os, 8, "b", names);
}

// ---- tables and SCOM registers

void OpenReadTable_MSG::dump(std::ostream& os) const
{
    CSP_MSG::dump(os);
    if (returncode != 0) return;
    os << std::hex << "Stored File ID " << fileid << " File size " << filesize << "\n";
}

void OpenWriteTable_MSG::dump(std::ostream& os) const
{
    CSP_MSG::dump(os);
    if (returncode != 0) return;
    // For this console's own request Decode leaves both members as they were; for another
    // console's request they come from the echoed payload.
    os << std::hex << "Stored File Id " << fileid << " Stored Read Offset " << realoffset << "\n";
}

void WriteTableEntries_MSG::dump(std::ostream& os) const
{
    CSP2_MSG::dump(os);
    if (returncode != 0) return;
    os << std::hex << "File Id " << fileid << "\n";
}

void CloseTableEntries_MSG::dump(std::ostream& os) const
{
    static const char* const names[] = {"File ID             ", "Disposition         ",
                                        "Extended Error Code "};
    CSP_MSG::dump(os);
    if (returncode != 0) return;
    os << std::hex << "Stored File Id " << fileid << "\n";
    // Prints the id found at byte 8 of the reply next to the stored one, so the two can be
    // compared.
    fieldsAt(os, 8, "IBB", names);
}

void ReadTableEntries_MSG::dump(std::ostream& os) const
{
    CSP2_MSG::dump(os);
    if (returncode != 0) return;
    os << std::hex << "File Id " << fileid << "Read Offset " << realoffset << "Byte Count"
       << bytecount;
    // Decode nulls the pointer first and sets it only once the byte count fits the reply, so this
    // test guards the dereference. Only the first table byte is printed.
    if (dataoffset != nullptr)
        os << " dataoffset" << unsigned(*dataoffset) << "\n";
    else
        os << " dataoffset not set yet, m->decode not called." << "\n";
}

void GetSmaErrors_MSG::dump(std::ostream& os) const
{
    CSP_MSG::dump(os);
    if (returncode != 0) return;
    os << std::hex;
    for (uint32_t id : fileids) os << "Retrieved file id " << id << "\n";
}

void SCOMRegister_MSG::dump(std::ostream& os) const
{
    static const char* const names[] = {"Entry valid  ", "R/W/M        ", "reserved     ",
                                        "selectmode   ", "chip id      ", "SCOM Address ",
                                        "reserved     ", "Data         ", "Mask         "};
    CSP2_MSG::dump(os);
    if (returncode != 0) return;
    // The records are held in host order; print them as the little-endian
    // image the field printer's lower-case formats read.
    for (const MP_Regs_Cmd_t& r : scomlist) {
        // Four single bytes, three 32-bit words from 4 and two 64-bit words from 16 make 32 bytes;
        // offsets, format string and names must change together. A chipID of 0x12345678 is stored
        // as 78 56 34 12.
        uint8_t img[MP_Regs_Cmd_t::SIZE];
        img[0] = r.isValid;
        img[1] = r.cmd;
        img[2] = r.reserved1;
        img[3] = r.chipSelectMode;
        wire::put32le(img + 4, r.chipID);
        wire::put32le(img + 8, r.SCOMaddr);
        wire::put32le(img + 12, r.reserved2);
        wire::put64le(img + 16, r.regval);
        wire::put64le(img + 24, r.dataMask);
        dumpfields(os, img, "bbbbiiihh", names, sizeof img);
    }
}
