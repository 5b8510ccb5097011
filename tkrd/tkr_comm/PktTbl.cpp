/*
 * Runs a text script of operator commands and writes the results to an output file. RunTest opens
 * both files and takes one line at a time: ParseLine splits it into a keyword and hex numbers, the
 * keyword selects a Command from mpkt, and its execute is repeated as loops says.
 * Command::validate waits for replies on the Sys task's own queue, so internal requests that
 * arrive meanwhile are parked in held and go back to the queue after the run. The files, loops and
 * held are static, so a second run must not start inside the first.
 */
#include "PktTbl.h"

#include <sys/time.h>

#include <cctype>
#include <chrono>
#include <sstream>

#include "MSG.h"
#include "PktTbl_Commands.h"
#include "TKR_Glob.h"

std::ifstream PktTbl::ifile;
std::ofstream PktTbl::ofile;
uint32_t PktTbl::frame = 0;
uint32_t PktTbl::cage = 0;
loc_id_t PktTbl::testloc;
// RunTest does not reset this count, so it carries over to the next run until something sets it
// again.
uint32_t PktTbl::loops = 1;
const char* const PktTbl::Testfile = "tkrtest.in";
const char* const PktTbl::Outfile = "tkrtest.out";
const char* const PktTbl::Routefile = "tkrtest.routes.in";
const char* const PktTbl::Pathfile = "tkrtest.paths.in";
// Seconds that one validate call waits in all, not per message.
long PktTbl::replyWait = 120;
std::vector<MSG*> PktTbl::held;

namespace {

const std::string kDashes(74, '-');

// The -1 for other characters also serves ParseLine as its test for the end of a number.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The cast is needed because isspace is undefined for the negative values a plain char can have.
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Whether `m`, taken while a command waits, is the Sys task's own business
// rather than a reply: it is then dealt with here and the wait goes on.
bool takeForSys(MSG* m) {
    if ((m->hw.major == HS_CSP_PASS_THROUGH || m->hw.major == HS_BPA_PASS_THROUGH) &&
        !TKR_Glob::isMyIp(m->hw.ip)) {
        // Another console's reply, copied to every console as the Sys task
        // would see it.
        TKR_Glob::Log("SYS_TASK: System Component rejects all broadcasts");
        delete m;
        return true;
    }
    if (m->msgstate != MSG_INTERNAL || m->hw.major != 0) return false;
    if (m->hw.msgtype == TK_SYS_SCRIPT) {
        // The operator was answered when the request came; a second run
        // cannot start inside this one.
        PktTbl::Log("SYS_TASK: PktTbl: a script is already running, TK_SYS_SCRIPT refused");
        delete m;
        return true;
    }
    PktTbl::Log("SYS_TASK: PktTbl keeps " + m->msgtypestr() + " for the Sys task after the run");
    PktTbl::held.push_back(m);
    return true;
}

}  // namespace

// ---- Command

Command::Command() : pkt(SYS_MSGQ) { pkt.SetExtInfo(-1, 0); }

Command::~Command() = default;

int Command::getargs(CmdArgs) { return 0; }

// On 0 the reply belongs to the caller, who must delete it. On -1 reply is left as it was and the
// script must stop; a timeout or an unexpected message also ends the daemon.
int Command::validate(MSG*& reply, uint8_t type, bool show) {
    TKR_Glob::Trace("int Command::validate(MSG*&, unsigned char, bool)");
    std::ofstream& out = PktTbl::ofile;
    pkt.QueueRequests(0);
    // The deadline is fixed once, before the loop, so messages that are set aside cannot stretch
    // the wait. The steady clock keeps it independent of changes to the system time.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(PktTbl::replyWait);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        // Setting a message aside may carry the loop past the deadline, and a timeval must not be
        // negative. A remainder of 1500000 microseconds becomes 1 second and 500000 microseconds.
        if (left.count() < 0) left = std::chrono::microseconds(0);
        timeval tv = {static_cast<time_t>(left.count() / 1000000),
                      static_cast<suseconds_t>(left.count() % 1000000)};
        MSG* m = nullptr;
        if (pkt.GetMsg(m, &tv) != 0) {
            out << "SYS_TASK: TIMEOUT! No reply message in" << std::dec << PktTbl::replyWait
                << "seconds. Exit the daemon" << '\n';
            // The daemon is about to end: the reason must be on disk first.
            out.flush();
            pkt.TKRExit();
            return -1;
        }
        if (m->hw.msgtype == TK_TKREXIT) {
            out << "SYS_TASK: Received an EXIT message, PKTTBL will exit." << '\n';
            // The exit message is put back and not deleted, so the next reader of the queue still
            // sees it.
            pkt.ReQueueMsg(SYS_MSGQ, m);
            return -1;
        }
        if (m->hw.msgtype == type) {
            // An error code is only reported here. The message still counts as the reply and
            // validate returns 0, so a command that cares must look at returncode itself.
            if (m->returncode != 0)
                out << "SYS_TASK: Received an error returncode = " << std::dec << m->returncode
                    << '\n';
            if (show) m->dump(out);
            // The stream is shared, so a number base left behind by dump would otherwise carry
            // over into later output.
            out << std::dec;
            reply = m;
            return 0;
        }
        if (takeForSys(m)) continue;
        out << "SYS_TASK: Received an unexpected reply.  Stop command processing." << '\n';
        m->dump(out);
        out << std::dec;
        out.flush();
        delete m;
        pkt.TKRExit();
        return -1;
    }
}

// Takes care of the reply for a command: it is deleted here, so lines must not keep a reference to
// it. An empty lines is allowed, and okText is written only after a reply came.
int Command::finish(uint8_t type, const std::string& okText,
                    const std::function<void(MSG&)>& lines) {
    MSG* m = nullptr;
    if (validate(m, type) != 0) return -1;
    if (lines) lines(*m);
    PktTbl::Out(okText);
    delete m;
    return 0;
}

// ---- PktTbl

PktTbl::PktTbl() {
    TKR_Glob::Trace("PktTbl::PktTbl()");
    // The keyword ends at the first blank, so a comment line needs a blank after the #; "#text" is
    // looked up as a command of its own.
    AddFunc("#", new CommentCmd);
    AddFunc("SET", new SetCmd);
    AddFunc("SLEEP", new SleepCmd);
    AddFunc("LOOP", new LoopCmd);
    AddFunc("EXIT", new ExitCmd);
    AddFunc("STOP", new StopCmd);
    AddFunc("QUEUE", new QueueCmd);
    AddFunc("ENDIAN", new EndianCmd);

    AddFunc("SWATTN", new SwAttnCmd);
    AddFunc("SMATKR", new SmaTKRCmd);
    AddFunc("SMACSP", new SmaCSPCmd);
    AddFunc("NONSMA", new NonSmaCmd);
    AddFunc("SMASTOP", new SmaStopCmd);
    AddFunc("CHKSTOP", new ChkStopCmd);
    AddFunc("MPFATAL", new MpFatalCmd);

    AddFunc("JREAD", new JReadCmd);
    AddFunc("JWRITE", new JWriteCmd);
    AddFunc("JWRITES", new JWritesCmd);
    AddFunc("JMULTI", new JMultiCmd);
    AddFunc("JMASK", new JMaskCmd);
    AddFunc("DUMPI2C", new I2CCmd);
    AddFunc("RISER", new RiserCmd);
    AddFunc("BIST", new BistCmd);
    AddFunc("READFSM", new ReadFsmCmd);
    AddFunc("WRITEFSM", new WriteFsmCmd);
    AddFunc("DCARESET", new DcaResetCmd);
    AddFunc("SWSTAT", new SwStatCmd);
    AddFunc("ATTNCHECK", new AttnCheckCmd);
    AddFunc("ATTNLIST", new AttnListCmd);
    AddFunc("ATTNGET", new AttnGetCmd);
    AddFunc("ATTNSET", new AttnSetCmd);
    AddFunc("LEDCHECK", new LedCheckCmd);
    AddFunc("LEDLIST", new LedListCmd);
    AddFunc("LEDGET", new LedGetCmd);
    AddFunc("LEDSET", new LedSetCmd);

    AddFunc("GETBPAFRAME", new GetBpaFrameCmd);
    AddFunc("SETBPAFRAME", new SetBpaFrameCmd);
    AddFunc("BPAFRU", new BpaFruCmd);
    AddFunc("FRUINFO", new FruInfoCmd);
    AddFunc("EEREAD", new EEReadCmd);
    AddFunc("PWROFF", new PwrOffCmd);
    AddFunc("PWRON", new PwrOnCmd);
    AddFunc("VOLTS", new VoltsCmd);
    AddFunc("CURRENT", new CurrentCmd);
    AddFunc("ENVIRONMENTAL", new EnvironmentalCmd);
    AddFunc("BPARAW", new BpaRawCmd);

    AddFunc("CECNAME", new CecNameCmd);
    AddFunc("CECMTMS", new CecMtmsCmd);
    AddFunc("CECLOC", new CecLocCmd);
    AddFunc("SMALINK", new SmaLinkCmd);
    AddFunc("TKRINFO", new TkrInfoCmd);
    AddFunc("GETSMAFRAME", new GetSmaFrameCmd);
    AddFunc("SETSMAFRAME", new SetSmaFrameCmd);
    AddFunc("SMAVPD", new SmaVpdCmd);
    AddFunc("RESETSMA", new ResetSmaCmd);
    AddFunc("CSPINFO", new CspInfoCmd);
    AddFunc("CECTOD", new CecTodCmd);
    AddFunc("TRACELOG", new TraceLogCmd);
    AddFunc("POLLFREQ", new PollFreqCmd);
    AddFunc("VERIFYLINK", new VerifyLinkCmd);
    AddFunc("TXSERVICEPACKET", new TxServicePacketCmd);
    AddFunc("RXSERVICEPACKET", new RxServicePacketCmd);
    AddFunc("EREAD", new EReadCmd);
    AddFunc("EGET", new EGetCmd);
    AddFunc("ECLEAR", new EClearCmd);
    AddFunc("ESET", new ESetCmd);
    AddFunc("FGET", new FGetCmd);
    AddFunc("FSET", new FSetCmd);
    AddFunc("CSPRAW", new CspRawCmd);

    AddFunc("TSIZE", new TSizeCmd);
    AddFunc("TROPEN", new TROpenCmd);
    AddFunc("TWOPEN", new TWOpenCmd);
    AddFunc("TREAD", new TReadCmd);
    AddFunc("TWRITE", new TWriteCmd);
    AddFunc("TCLOSE", new TCloseCmd);
    AddFunc("TERROR", new TErrorCmd);
    AddFunc("SREAD", new SReadCmd);
    AddFunc("SWRITE", new SWriteCmd);
    AddFunc("SMASK", new SMaskCmd);
    AddFunc("CLEARLIDS", new ClearLIDS);
    AddFunc("WRITESMA", new WriteSmaCmd);
    AddFunc("READSMA", new ReadSmaCmd);
}

PktTbl::~PktTbl() = default;

// The table takes ownership of the command. Registering a keyword twice frees the earlier command
// and keeps the later one.
void PktTbl::AddFunc(const std::string& keyword, Command* c) { mpkt[keyword].reset(c); }

void PktTbl::Log(const std::string& text) {
    TKR_Glob::Log(text);
    Out(text);
}

void PktTbl::Out(const std::string& text) { ofile << text << '\n'; }

void PktTbl::RunTest() {
    TKR_Glob::Trace("void PktTbl::RunTest()");
    if (ifile.is_open()) ifile.close();
    // The streams outlive a run, so the end-of-file state of the previous script is cleared before
    // the next open.
    ifile.clear();
    ifile.open(Testfile);
    if (ofile.is_open()) ofile.close();
    ofile.clear();
    ofile.open(Outfile, std::ios::trunc);
    Log(">>> PktTbl starting command execution <<<");
    while (ReadRequest() == 0) RunRequestLoop();
    if (ifile.is_open()) ifile.close();
    Log(">>> PktTbl finished command execution <<<");
    ofile.close();
    // What came for the Sys task meanwhile, in its order.
    std::vector<MSG*> later;
    // The list is emptied before anything is requeued, so the next run starts with none held.
    later.swap(held);
    PktLib sys(SYS_MSGQ);
    for (MSG* m : later) sys.ReQueueMsg(SYS_MSGQ, m);
}

int PktTbl::ReadRequest() {
    // A script that could not be opened ends the run at once. A failed command uses the same test:
    // RunRequestLoop closes the file, and the next read stops.
    if (!ifile.is_open() || !std::getline(ifile, cmdline)) return 1;
    return 0;
}

// Numbers are hex without a prefix: "JREAD 10 ff" gives 16 and 255, while "0x10" gives a single 0
// because parsing stops at the x. Arguments read before such a stop are kept.
void PktTbl::ParseLine(const std::string& line, std::string& op, CmdArgs& args) {
    op.clear();
    args.clear();
    size_t i = 0;
    const size_t n = line.size();
    while (i < n && isBlank(line[i])) ++i;
    while (i < n && !isBlank(line[i])) op += line[i++];
    for (;;) {
        while (i < n && isBlank(line[i])) ++i;
        if (i >= n || hexDigit(line[i]) < 0) return;
        uint64_t v = 0;
        for (; i < n && hexDigit(line[i]) >= 0; ++i) {
            v = (v << 4) | uint64_t(hexDigit(line[i]));
            // A number beyond 32 bits is no argument; reading stops there.
            if (v > 0xFFFFFFFFull) return;
        }
        // The bit pattern is kept, so ffffffff arrives as -1. RunRequestLoop casts back to
        // unsigned to print it as it was typed.
        args.push_back(static_cast<int32_t>(static_cast<uint32_t>(v)));
    }
}

void PktTbl::RunRequestLoop() {
    if (cmdline.empty()) return;
    CmdArgs args;
    ParseLine(cmdline, cmd_op, args);
    ofile << "Operation: " << cmd_op << " " << std::hex;
    for (int32_t a : args) ofile << static_cast<uint32_t>(a) << " ";
    ofile << std::dec << '\n';

    auto found = mpkt.find(cmd_op);
    if (found == mpkt.end()) {
        // An unknown keyword is logged and skipped, and the script goes on with the next line.
        Log("SYS_TASK: PktTbl: " + cmd_op + " Is not a valid command to execute!");
        return;
    }
    std::string text = "SYS_TASK: PktTbl is executing command " + cmd_op;
    if (loops > 1) text += " " + std::to_string(loops) + " times";
    TKR_Glob::Log(text);

    // A LOOP line runs once whatever the count: at a count of 0 nothing else
    // could ever run again until the daemon restarts.
    const bool isLoop = cmd_op == "LOOP";
    const uint32_t times = isLoop ? 1 : loops;
    for (uint32_t k = 0; k < times; ++k) {
        // Only -1 stops the script; any other result lets the repeats go on with the same
        // arguments.
        if (found->second->execute(args) == -1) {
            Log(std::string("SYS_TASK: PktTbl will stop running command and close ") + Testfile);
            Out(kDashes);
            ifile.close();
            return;
        }
        if (isLoop) return;
    }
    Out(kDashes);
}

int testmain(int, char**) {
    // The commands live in this object for the run, and the result is 0 even if a command stopped
    // the script.
    PktTbl t;
    t.RunTest();
    return 0;
}
