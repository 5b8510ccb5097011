// Interpreter control and the simulated events put on the RECOV queue.

#include <unistd.h>

#include <cstring>

#include "CSP_MSGs.h"
#include "MSG.h"
#include "PktTbl_Commands.h"
#include "TKR_Glob.h"

// Supplies the helpers that the command files share, the commands that steer the interpreter, and
// the commands that put made-up events on the RECOV queue. None of these commands waits for a
// reply: they change PktTbl's static state, write to the result file or hand a message to
// ReQueueMsg. SetCmd fills PktTbl::testloc, from which the hardware requests and the events take
// their location, so its line must come before the lines that depend on it. ExitCmd and StopCmd
// end the run by returning -1.
loc_id_t testlocChip(uint32_t chip) {
    loc_id_t l = PktTbl::testloc;
    l.chip = chip & 0xF;
    return l;
}

uint32_t adapterDev(uint32_t chip) { return chip < 8 ? MSG::ChipToDev(chip) : 255; }

std::string replyText(const MSG& m, size_t offset) {
    // This test must come first: with a larger offset the subtraction below would wrap and strnlen
    // would read past the payload.
    if (offset >= MSG::PAYLOAD_SIZE) return std::string();
    const char* p = reinterpret_cast<const char*>(m.payload + offset);
    return std::string(p, strnlen(p, MSG::PAYLOAD_SIZE - offset));
}

std::vector<uint8_t> lowBytes(const CmdArgs& args) {
    std::vector<uint8_t> b;
    for (int32_t a : args) b.push_back(static_cast<uint8_t>(a));
    return b;
}

uint32_t replyWord(const MSG& m, size_t offset) {
    // A word that does not fit whole gives 0, which a caller cannot tell from a real zero.
    return offset + 4 <= MSG::PAYLOAD_SIZE ? wire::get32be(m.payload + offset) : 0;
}

// ---- interpreter control

int CommentCmd::execute(CmdArgs) { return 0; }

int SetCmd::getargs(CmdArgs args) { return args.size() < 2 ? 1 : 0; }

int SetCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    PktTbl::frame = arg(args, 0);
    PktTbl::cage = arg(args, 1);
    // frame and cage keep the full numbers while testloc takes 12 and 8 bits of them: frame 1005
    // hexadecimal stays 1005 in PktTbl::frame but becomes 005 in testloc.
    PktTbl::testloc.frame = PktTbl::frame & 0xFFF;
    PktTbl::testloc.uid = PktTbl::cage & 0xFF;
    // Without a third argument the chip goes back to 0; the chip of an earlier SET is not kept.
    PktTbl::testloc.chip = args.size() > 2 ? arg(args, 2) & 0xF : 0;
    std::ofstream& out = PktTbl::ofile;
    out << "args.size = " << args.size() << '\n';
    if (args.size() > 2)
        out << "Chip set to " << arg(args, 2) << '\n';
    else
        out << "Chip is zero" << '\n';
    out << "Frame - " << PktTbl::frame << " Cage - " << PktTbl::cage << '\n';
    return 0;
}

int SleepCmd::getargs(CmdArgs args) { return takeArgs(args, secs); }

int SleepCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    PktTbl::ofile << "Sleep " << secs << "seconds" << '\n';
    // Flushed first, so the result file shows the line while the thread sleeps.
    PktTbl::ofile.flush();
    // The argument is hexadecimal, so 10 sleeps 16 seconds. A negative value would turn into a
    // huge unsigned one, hence the test.
    if (secs > 0) sleep(static_cast<unsigned>(secs));
    return 0;
}

int LoopCmd::getargs(CmdArgs args) { return args.empty() ? 1 : 0; }

int LoopCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    PktTbl::loops = arg(args, 0);
    PktTbl::ofile << "Loops iterations in now set at " << PktTbl::loops << '\n';
    return 0;
}

int ExitCmd::execute(CmdArgs) {
    PktTbl::Out("EXITING the TKR Daemon");
    PktTbl::ofile.flush();
    pkt.TKRExit();
    return -1;
}

int StopCmd::execute(CmdArgs) {
    PktTbl::Out("STOP commands, but keep TKR Daemon running.");
    return -1;
}

int QueueCmd::getargs(CmdArgs args) { return takeArgs(args, qid, msgtype); }

int QueueCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    // Only the nine queues exist; a script line must not reach past them.
    if (qid < OUTPUT_MSGQ || qid >= NUM_MSGQS) {
        // The cast shows a negative id as the unsigned number from the script: FFFFFFFF is logged
        // as 4294967295.
        PktTbl::Log("SYS_TASK: PktTbl: QUEUE q#" + std::to_string(static_cast<uint32_t>(qid)) +
                    " refused, queue ids run from 0 to 8");
        return 0;
    }
    MSG* m = new MSG();
    m->hw.msgtype = msgtype;
    pkt.ReQueueMsg(qid, m);
    PktTbl::ofile << "ReQueue q#" << qid << " msgtype " << unsigned(msgtype) << '\n';
    return 0;
}

int EndianCmd::getargs(CmdArgs args) {
    if (args.size() < 9) return 1;
    format = arg(args, 0);
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(args[1 + i]);
    return 0;
}

int EndianCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    auto line = [this] {
        for (uint8_t b : bytes) PktTbl::ofile << "[" << unsigned(b) << "]";
        PktTbl::ofile << '\n';
    };
    line();
    // The conversions work on the same bytes one after another, so each printed line starts from
    // the result of the one before, not from the script's bytes.
    for (const char* f : {"cccccccc", "ssss", "ii", "h"}) {
        PktLib::EndianConvert(bytes, f);
        line();
    }
    return 0;
}

// ---- event injection

int SwAttnCmd::getargs(CmdArgs args) { return takeArgs(args, chip, fecr, reg, value); }

int SwAttnCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    SwChipAttn_MSG* m = new SwChipAttn_MSG();
    // Every byte the event does not name is 0, whatever the class presets.
    std::memset(m->payload, 0, sizeof(DCA_ASYNC));
    m->hw.msgtype = AD_SWITCHCHIPATTENTION;
    m->hw.loc = testlocChip(chip);
    m->hw.length = 45;
    DCA_ASYNC& a = m->attn;
    a.type = 0x41;
    a.cage = static_cast<uint8_t>(PktTbl::testloc.uid);
    for (uint8_t i = 0; i < 8; ++i) a.tod[i] = i;
    a.b[1] = static_cast<uint8_t>(chip);
    // Written before the register value because register 3 lies on the same bytes (4 * 3 - 10 =
    // 2): with reg 3, value replaces fecr. Register 4 starts at byte 6, just behind it.
    wire::put32be(a.b + 2, fecr);
    // Registers 3 to 10 lie on the data bytes from 4 * reg - 10 on.
    if (reg >= 3 && reg <= 10) wire::put32be(a.b + 4 * reg - 10, value);
    pkt.ReQueueMsg(RECOV_MSGQ, m);
    // std::hex stays set on the shared stream, so the line must end with std::dec or later
    // commands would print their numbers in hexadecimal.
    PktTbl::ofile << std::hex << "SwAttn chip" << chip << "fecr" << fecr << " reg # " << reg
                  << ":" << value << std::dec << '\n';
    return 0;
}

namespace {

void putWord(uint8_t* at, uint32_t host) {
    membits b;
    uint32_t v = host;
    // Host order to the wire's big-endian order, as the event carries it.
    b.int2(v);
    std::memcpy(at, &v, 4);
}

}  // namespace

int PrdTkrEventCmd::getargs(CmdArgs args) { return takeArgs(args, sma, cspi, prdtkr); }

int PrdSigEventCmd::getargs(CmdArgs args) { return takeArgs(args, sma, cspi, prdsig); }

// The shared fill: the virtual getargs sets sma, cspi and the PRD value, and the virtual getters
// give the rest. For SMATKR with 2 41 5, smaid and prdchip become device 6, prdsig becomes 50000
// hexadecimal and the length 40.
int CspEventCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    CSP_ASYNC_MSG* m = make();
    // Must stay between make and the field writes: it wipes what the constructor preset, and any
    // later it would wipe the event itself.
    std::memset(m->payload, 0, sizeof(CSP_ATTN));
    m->hw.msgtype = type();
    m->hw.loc = testlocChip(sma);
    m->hw.length = length();
    CSP_ATTN& a = m->attn;
    a.alert = alert();
    a.datasize = datasize();
    a.cspinfo = cspi;
    // The whole sma is looked up here, while the location above took only its low four bits: 12
    // hexadecimal gives chip 2 but device 255.
    putWord(a.smaid, adapterDev(sma));
    putWord(a.prdchip, prdchipField());
    putWord(a.prdsig, prdsigField());
    putWord(a.fileid, fileid());
    pkt.ReQueueMsg(RECOV_MSGQ, m);
    // cspi is written as a character, so 41 appears as "A"; sma and the PRD value appear in
    // hexadecimal.
    PktTbl::ofile << std::hex << text() << sma << " cspinfo " << static_cast<char>(cspi)
                  << " PRD-TKR " << prdText() << std::dec << '\n';
    return 0;
}

CSP_ASYNC_MSG* SmaTKRCmd::make() const { return new SmaTkrError_MSG(); }
CSP_ASYNC_MSG* SmaCSPCmd::make() const { return new SmaCspError_MSG(); }
CSP_ASYNC_MSG* NonSmaCmd::make() const { return new CecRecovered_MSG(); }
// MPFATAL builds this same class with the same type and length; in the message only the alert, 17
// here and 19 there, tells the two apart.
CSP_ASYNC_MSG* SmaStopCmd::make() const { return new CecCheckstop_MSG(); }
CSP_ASYNC_MSG* ChkStopCmd::make() const { return new SmaCheckstop_MSG(); }
CSP_ASYNC_MSG* MpFatalCmd::make() const { return new CecCheckstop_MSG(); }
