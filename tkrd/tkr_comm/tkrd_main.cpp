#include <sys/time.h>

#include <cstdio>
#include <string>

#include "TKR_Comm.h"
#include "TKR_Glob.h"
#include "TKR_Main.h"

int main(int argc, char** argv) {
    TKR_Glob::Trace("int main(int, char**)");
    TKR_Glob::startup();  // the start goes on whatever it returns
    gettimeofday(&startup, nullptr);
    std::string cmdline = CommandLineText(argc, argv);
    // "--help" or a stray word would otherwise be read as option letters.
    if (const char* bad = BadArgument(argc, argv)) {
        std::fprintf(stderr, "tkrd: bad argument \"%s\"; %s\n", bad, kUsage);
        TKR_Glob::Log(std::string("main thread exit on a bad argument ") + bad + " - return 1;");
        return 1;
    }

    TKR_Comm comm;
    // The start event is written once the daemon is sure to start (and by -v):
    // a refused second instance leaves no start in the event log.
    if (comm.GetOptions(argc, argv) != 0) {
        TKR_Glob::Log("main thread exit with bad status - return 1;");
        return 1;
    }
    // Past the fork of the -d option: the flusher thread lives in this process.
    TKR_Glob::StartLogFlusher();
    LogStartEvent(cmdline);
    if (ConnectHardwareServer(comm) != 0) return 2;
    PrepareCrashLogs();
    InstallSignalHandlers();

    if (comm.VPortMapping() != 0) {
        TKR_Glob::Fatal("Failed to setup virtual ports with the Hardware Server.");
        TKR_Glob::Log("main thread exit on failure to setup palund vports - return 4;");
        DrainQueues();
        return 4;
    }
    if (comm.Register() != 0) {
        TKR_Glob::Fatal("Failed to register with Hardware Server.");
        TKR_Glob::Log("main thread exit on failure to register with palund - return 3;");
        DrainQueues();
        return 3;
    }
    if (comm.ThreadStartup() != 0) {
        TKR_Glob::Fatal("Failed to start all threads");
    } else {
        // Every road from here goes through Shutdown, whose last dump ends it.
        XferLib::StartStatsWriter();
        if (comm.OutputProcess() != 0)
            TKR_Glob::Err("Failed in OutputProcess to send MSGs to the Hardware Server.");
    }
    comm.Shutdown();
    DrainQueues();

    if (int code = TKR_Glob::exitCode.load()) {
        TKR_Glob::Log("main thread exit on a fatal error - return " + std::to_string(code) + ";");
        return code;
    }
    LogShutdownEvent();
    TKR_Glob::Log("main thread exit with good status - return 0;");
    return 0;
}
