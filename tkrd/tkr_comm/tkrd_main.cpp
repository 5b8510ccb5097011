#include <sys/time.h>

#include <chrono>
#include <string>
#include <thread>

#include "TKR_Comm.h"
#include "TKR_Glob.h"
#include "TKR_Main.h"

int main(int argc, char** argv) {
    TKR_Glob::Trace("int main(int, char**)");
    TKR_Glob::startup();  // the start goes on whatever it returns
    gettimeofday(&startup, nullptr);
    std::string cmdline = CommandLineText(argc, argv);
    LogStartEvent(cmdline);

    TKR_Comm comm;
    if (comm.GetOptions(argc, argv) != 0) {
        TKR_Glob::Fatal("Failed getting some command line options.");
        TKR_Glob::Log("main thread exit with bad status - return 1;");
        return 1;
    }
    if (ConnectHardwareServer(comm) != 0) return 2;
    PrepareCrashLogs();
    InstallSignalHandlers();

    // The exploration (VPortMapping), the registration (Register), the task
    // threads (ThreadStartup), the transmit loop (OutputProcess) and the
    // shutdown (Shutdown) join here. Until then no task exists and the
    // daemon holds its connection until a quit signal.
    while (!quittkrd) std::this_thread::sleep_for(std::chrono::milliseconds(200));

    LogShutdownEvent();
    TKR_Glob::Log("main thread exit with good status - return 0;");
    return 0;
}
