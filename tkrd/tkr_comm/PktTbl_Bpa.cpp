// Frame power-controller (BPA) requests of the script, all to the test
// location.

#include "MSG.h"
#include "PktTbl_Commands.h"

// Each command copies its script arguments into members, queues one request through its own pkt to
// PktTbl::testloc, and returns what finish returns. The request must be queued before finish runs,
// because finish sends what pkt holds and then waits for the reply of the given type. A line with
// too few arguments returns 0 with nothing sent, so the script goes on.
int GetBpaFrameCmd::getargs(CmdArgs args) { return takeArgs(args, vport); }

int GetBpaFrameCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    pkt.BPAGetFrame(PktTbl::testloc, vport);
    // The script gives vport in hexadecimal but this text shows it in decimal: an argument of 10
    // reads "vport 16".
    return finish(BPA_GETFRAME, "BPA Get Frame Number thru vport " + std::to_string(vport) + " OK");
}

int SetBpaFrameCmd::getargs(CmdArgs args) { return takeArgs(args, vport, framenum); }

int SetBpaFrameCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    // framenum holds all 32 bits and only its low 16 are sent: 12345 in the script goes out as
    // 2345 hexadecimal.
    pkt.BPASetFrame(PktTbl::testloc, vport, static_cast<unsigned short>(framenum));
    return finish(BPA_SETFRAME, "BPA Set Frame Number OK");
}

int BpaFruCmd::execute(CmdArgs) {
    pkt.GetDownloadabFRUs(PktTbl::testloc);
    return finish(BPA_GETDOWNLOADABFRUS, "BPA Get Downloadable Frus OK");
}

int FruInfoCmd::getargs(CmdArgs args) { return takeArgs(args, fru); }

int FruInfoCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    pkt.GetFRUInfo(PktTbl::testloc, fru, 0);
    return finish(BPA_GETFRUINFO, "BPA Get FRU Infomation OK");
}

int EEReadCmd::getargs(CmdArgs args) { return takeArgs(args, fru); }

int EEReadCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    pkt.ReadEEPROM(PktTbl::testloc, fru, 0, 256, 0);
    // The text starts at payload byte 4 and replyText stops at the first zero byte, so binary
    // contents show only up to there.
    return finish(BPA_READEEPROM, "Read SEEPROM data from FRU OK",
                  [](MSG& m) { PktTbl::Out("EPROM DATA - " + replyText(m, 4)); });
}

int PwrOffCmd::execute(CmdArgs) {
    pkt.PowerOffBoundry(PktTbl::testloc);
    return finish(BPA_POWEROFFBOUNDRY, "BPA Power Off Boundry OK");
}

int PwrOnCmd::execute(CmdArgs) {
    pkt.PowerOnBoundry(PktTbl::testloc);
    return finish(BPA_POWERONBOUNDRY, "BPA Power On Boundry OK");
}

int VoltsCmd::getargs(CmdArgs args) { return takeArgs(args, boundry, group); }

int VoltsCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    pkt.ReadVoltageVolts(PktTbl::testloc, boundry, group, 0);
    return finish(BPA_READVOLTAGEVOLTS, "BPA Read Voltage Volts OK");
}

int CurrentCmd::getargs(CmdArgs args) { return takeArgs(args, boundry, group); }

int CurrentCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    pkt.ReadVoltageCurrent(PktTbl::testloc, boundry, group, 0);
    return finish(BPA_READVOLTAGECURRENT, "BPA Read Voltage Current OK");
}

int EnvironmentalCmd::getargs(CmdArgs args) { return takeArgs(args, version); }

int EnvironmentalCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    pkt.GetEnvironmental(PktTbl::testloc, version);
    return finish(BPA_GETENVIRONMENTAL, "BPA Get Environmentals OK");
}

int BpaRawCmd::getargs(CmdArgs args) {
    if (args.empty()) return 1;
    raw = lowBytes(args);
    return 0;
}

int BpaRawCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    // A nonzero result leaves before finish: no reply is awaited, and the run goes on instead of
    // stopping on a missing reply.
    if (pkt.BpaRaw(PktTbl::testloc, raw) != 0) return 0;
    return finish(HS_RAW, "BPA Raw packet OK");
}
