#ifndef PKTTBL_H
#define PKTTBL_H

// The test-script interpreter. The Sys task builds one PktTbl per run
// (TK_SYS_SCRIPT), calls RunTest and destroys it; everything here runs on
// the Sys task's thread, so the process-wide members need no lock.
//
// A run reads "tkrtest.in" line by line from the daemon's working
// directory, carries each line out through the command of its first word
// and records every line, reply and outcome in "tkrtest.out". Hardware
// requests go through each command's PktLib bound to SYS_MSGQ and their
// replies come back there; one request is outstanding at a time.

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HwWire.h"
#include "PktLib.h"

class MSG;

// The arguments of one script line: hexadecimal numbers as read.
using CmdArgs = std::vector<int32_t>;

// One script command. execute carries the command out once: 0 goes on with
// the run, -1 stops it. A command whose arguments are short (getargs not 0)
// does nothing and returns 0.
class Command {
public:
    Command();
    virtual ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    // Takes the command's arguments into its members; 0 when usable. The
    // base takes none.
    virtual int getargs(CmdArgs args);
    virtual int execute(CmdArgs args) = 0;

    // Queues what `pkt` holds and waits for the reply of `type` on the SYS
    // queue, writing its outcome to the result file. 0: `reply` is set and
    // belongs to the caller. -1: the run must stop (no reply within
    // PktTbl::replyWait, TK_TKREXIT, or a reply of another type; the first
    // and the last also start the daemon's exit). `show` false: the reply
    // is not dumped to the result file.
    int validate(MSG*& reply, uint8_t type, bool show = true);

    PktLib pkt;

protected:
    // The end of a request command: validate, the data lines (when given),
    // the OK text, the reply deleted. validate's result.
    int finish(uint8_t type, const std::string& okText,
               const std::function<void(MSG&)>& lines = nullptr);
    // Argument i as the unsigned number the script gave.
    static uint32_t arg(const CmdArgs& a, size_t i) { return static_cast<uint32_t>(a[i]); }
};

class PktTbl {
public:
    PktTbl();
    ~PktTbl();
    PktTbl(const PktTbl&) = delete;
    PktTbl& operator=(const PktTbl&) = delete;

    // Enters `keyword` for `c` (the table owns it); replaces an entry of the
    // same name.
    void AddFunc(const std::string& keyword, Command* c);
    // Runs the script once from its first line; returns when it has ended.
    void RunTest();
    // The next script line into cmdline: 0, or 1 when there is none.
    int ReadRequest();
    // Carries out the line in cmdline.
    void RunRequestLoop();

    // A line to the daemon log and the result file / to the result file.
    static void Log(const std::string& text);
    static void Out(const std::string& text);

    // The operation word and the arguments of a script line: the first word,
    // then hexadecimal numbers until a text that does not begin with a
    // hexadecimal digit.
    static void ParseLine(const std::string& line, std::string& op, CmdArgs& args);

    std::map<std::string, std::unique_ptr<Command>> mpkt;
    std::string cmdline;
    std::string cmd_op;

    // Process-wide state; SET and LOOP values outlive the run.
    static std::ifstream ifile;
    static std::ofstream ofile;
    static uint32_t frame;
    static uint32_t cage;
    static loc_id_t testloc;
    static uint32_t loops;

    static const char* const Testfile;    // "tkrtest.in"
    static const char* const Outfile;     // "tkrtest.out"
    static const char* const Routefile;   // "tkrtest.routes.in"
    static const char* const Pathfile;    // "tkrtest.paths.in"

    // Seconds a command waits for its reply.
    static long replyWait;
    // Sys-task requests (TK_SYS_DUMPSTATE and the like) that arrived while a
    // command waited; handed back to the SYS queue when the run ends.
    static std::vector<MSG*> held;
};

// Builds a table and runs it once; nothing in the daemon calls it.
int testmain(int argc, char** argv);

#endif
