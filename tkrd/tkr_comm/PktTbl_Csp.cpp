// Service-processor (CSP) requests of the script, to the test location or
// to one adapter chip of it.

#include <cstring>

#include "MSG.h"
#include "PktTbl_Commands.h"

namespace {

// Route of a service packet: straight back through the adapter's own wrap
// (loopback), else out through the switch port of chips 1 to 3.
void serviceRoute(uint8_t (&route)[8], uint32_t loopback, uint8_t chip) {
    // The route is a member that outlives the execution, so it is cleared first; otherwise a
    // loopback line after a switch line would keep the old F0 in byte 1. The array reference makes
    // sizeof the full 8 bytes.
    std::memset(route, 0, sizeof route);
    if (loopback != 0) {
        // The loopback route is F0 followed by seven zeros; the chip plays no part in it.
        route[0] = 0xF0;
        return;
    }
    // Chip 2 gives the route 02 F0 and six zeros; chip 0, or one above 3, gives 00 F0.
    route[0] = (chip >= 1 && chip <= 3) ? chip : 0;
    route[1] = 0xF0;
}

// "Event Notification : N Handler Mask : H" of a notification-settings reply.
void noteLine(MSG& m) {
    // Serves both EGetCmd and FGetCmd, whose replies are read at the same payload offsets. Both
    // numbers print in decimal, although the script's arguments are hexadecimal.
    PktTbl::Out("Event Notification : " + std::to_string(replyWord(m, 8)) +
                " Handler Mask : " + std::to_string(replyWord(m, 12)));
}

}  // namespace

int CecNameCmd::execute(CmdArgs) {
    pkt.CspGet(PktTbl::testloc, 4, 1, 2, 0);
    // The reply must be of type 4, given here as a plain number; a reply of another type stops the
    // run.
    return finish(4, "CEC Get Name OK",
                  [](MSG& m) { PktTbl::Out("CEC Name " + replyText(m, 8)); });
}

int CecMtmsCmd::execute(CmdArgs) {
    pkt.GetCECMTMS(PktTbl::testloc, 0);
    return finish(CSP_GETCECMTMS, "CEC Get MTMS OK", [](MSG& m) {
        // The machine text needs its zero byte by payload byte 16, or it would run on into the
        // serial number at byte 17.
        PktTbl::Out("Machine " + replyText(m, 8) + ", S/N " + replyText(m, 17));
    });
}

int CecLocCmd::execute(CmdArgs) {
    pkt.GetCECLocationCode(PktTbl::testloc, 0);
    return finish(CSP_GETCECLOCATIONCODE, "CEC Get Location Code OK",
                  [](MSG& m) { PktTbl::Out("Location Code " + replyText(m, 8)); });
}

int SmaLinkCmd::execute(CmdArgs) {
    pkt.GetSmaLinkInfo(PktTbl::testloc, 0);
    return finish(CSP_GETSMALINKINFO, "CEC Get SMA Link Info OK");
}

int TkrInfoCmd::execute(CmdArgs) {
    pkt.GetTkrInfo(PktTbl::testloc);
    return finish(CSP_GETTKRINFO, "CEC Get TKR Info OK");
}

int GetSmaFrameCmd::getargs(CmdArgs args) { return takeArgs(args, vport); }

int GetSmaFrameCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    pkt.GetFrameNumber(PktTbl::testloc, vport);
    return finish(CSP_GETFRAMENUMBER, "CEC Get SMA Frame Number OK");
}

int SetSmaFrameCmd::getargs(CmdArgs args) { return takeArgs(args, vport, framenum); }

int SetSmaFrameCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    // Only the low 16 bits of framenum are sent, while vport goes as the full 32-bit number.
    pkt.SetFrameNumber(PktTbl::testloc, vport, static_cast<unsigned short>(framenum));
    return finish(CSP_SETFRAMENUMBER, "CEC Set SMA Frame Number OK");
}

int SmaVpdCmd::getargs(CmdArgs args) { return takeArgs(args, sma); }

int SmaVpdCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    // sma is cut to 8 bits by takeArgs and to 4 by testlocChip, so 12 hexadecimal addresses chip
    // 2. PktTbl::testloc itself stays unchanged.
    pkt.GetSmaVpd(testlocChip(sma));
    return finish(CSP_GETSMAVPD, "CSP Get Sma Vpd OK");
}

int ResetSmaCmd::getargs(CmdArgs args) { return takeArgs(args, mask); }

int ResetSmaCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    // Goes to testloc with the chip that SET left there; the adapters are not picked through the
    // location but by the 8-bit mask.
    pkt.ResetSma(PktTbl::testloc, mask);
    return finish(CSP_RESETSMA, "CSP Reset Sma OK");
}

int CspInfoCmd::execute(CmdArgs) {
    pkt.GetCspSysInfo(PktTbl::testloc, 0xE0000000u);
    return finish(CSP_GETSYSINFO, "Get CSP Extended Info OK");
}

int CecTodCmd::execute(CmdArgs) {
    pkt.GetCECTOD(PktTbl::testloc);
    return finish(CSP_GETCECTOD, "CEC Get Time of Day OK");
}

int TraceLogCmd::execute(CmdArgs) {
    pkt.GetTraceLog(PktTbl::testloc, 0);
    return finish(CSP_GETTRACELOG, "CEC Get Command Trace Log OK");
}

int PollFreqCmd::execute(CmdArgs) {
    pkt.GetPollFreq(PktTbl::testloc, 0);
    return finish(CSP_GETPOLLFREQ, "CEC Get LUMO Polling Frequencey OK");
}

// Only the chip and the loopback flag come from the script. test, count and port keep their
// initial 0 and mask its 3, since no argument reaches them.
int VerifyLinkCmd::getargs(CmdArgs args) {
    if (args.size() < 2) return 1;
    chip = static_cast<uint8_t>(args[0]);
    adapter_loopback = arg(args, 1);
    // Uses chip after it was cut to 8 bits, so the route and the location in execute agree: 102
    // hexadecimal counts as chip 2 in both.
    serviceRoute(route, adapter_loopback, chip);
    // The test data are the byte values 0 to 23, the same for each execution.
    for (uint8_t i = 0; i < 24; ++i) data[i] = i;
    return 0;
}

int VerifyLinkCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    pkt.VerifyLink(testlocChip(chip), test, count, mask, port, route, data);
    return finish(CSP_VERIFYLINK, "CSP Verify Link OK");
}

// Takes the same two arguments as VerifyLinkCmd but fills no data: the packet goes out with the
// member's initial zeros and a count of 8.
int TxServicePacketCmd::getargs(CmdArgs args) {
    if (args.size() < 2) return 1;
    chip = static_cast<uint8_t>(args[0]);
    adapter_loopback = arg(args, 1);
    serviceRoute(route, adapter_loopback, chip);
    return 0;
}

int TxServicePacketCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    // Without loopback the chip counts twice, as the adapter addressed and, for 1 to 3, as the
    // first route byte.
    pkt.SendServicePacket(testlocChip(chip), port, count, route, data);
    return finish(CSP_SENDSERVICEPACKET, "CSP Send Service Packet OK");
}

int RxServicePacketCmd::getargs(CmdArgs args) { return takeArgs(args, chip); }

int RxServicePacketCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    pkt.ReceiveServicePacket(testlocChip(chip));
    return finish(CSP_RECEIVESERVICEPACKET, "CSP Receive Service Packet OK");
}

int EReadCmd::execute(CmdArgs) {
    pkt.ReadEventNote(PktTbl::testloc);
    return finish(CSP_READNOTIFICATIONSTATUS, "CSP Read Notification Status OK");
}

int EGetCmd::execute(CmdArgs) {
    pkt.GetEventNote(PktTbl::testloc, 0);
    // noteLine runs only once a matching reply has come; when validate fails, finish returns -1
    // and the settings line is not written.
    return finish(CSP_GETEVENTNOTIFICATION, "CSP Get Notification Settings OK", noteLine);
}

int EClearCmd::getargs(CmdArgs args) { return takeArgs(args, seqnum, event); }

int EClearCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    // The sequence number has been cut to 16 bits and the event to 8: the arguments 12345 and 101
    // send 2345 and 1, in hexadecimal.
    pkt.ClearNoteEvent(PktTbl::testloc, seqnum, event);
    return finish(CSP_CLEARNOTE, "CSP Clear Notification Event OK");
}

int ESetCmd::getargs(CmdArgs args) { return takeArgs(args, note, mask); }

int ESetCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    pkt.EventNoteSettings(PktTbl::testloc, note, mask);
    return finish(CSP_SETEVENTNOTE, "CSP Set Notification Settings OK");
}

int FGetCmd::execute(CmdArgs) {
    pkt.TkrGetEvent(PktTbl::testloc, 0);
    return finish(CSP_TKRGETEVENT, "CSP Get TKR Notification Settings OK", noteLine);
}

int FSetCmd::getargs(CmdArgs args) { return takeArgs(args, note, mask); }

int FSetCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    // note and mask go out as full 32-bit numbers, as in ESetCmd, but the reply awaited is
    // CSP_TKRSETEVENT.
    pkt.TkrSetEvent(PktTbl::testloc, note, mask, 0);
    return finish(CSP_TKRSETEVENT, "CSP Set TKR Notification Settings OK");
}

int CspRawCmd::getargs(CmdArgs args) {
    if (args.empty()) return 1;
    raw = lowBytes(args);
    return 0;
}

int CspRawCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    // Written before the request is queued, so it stands ahead of the reply in the result file.
    // The size is the number of script arguments, in decimal.
    PktTbl::Out("CSP Raw packet size " + std::to_string(raw.size()));
    pkt.CspRaw(PktTbl::testloc, raw);
    // The reply is matched against HS_RAW, as in BpaRawCmd, not against a type taken from the raw
    // bytes.
    return finish(HS_RAW, "CSP Raw packet OK");
}
