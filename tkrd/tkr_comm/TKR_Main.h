#ifndef TKR_MAIN_H
#define TKR_MAIN_H

#include <sys/time.h>

#include <atomic>
#include <string>

class TKR_Comm;

// Process-wide values of the daemon's entry.
extern std::atomic<bool> quittkrd;   // set by quit_handler on SIGINT/SIGQUIT/SIGTERM, never cleared
extern bool daemonoption;            // -d
extern int setuptries;               // failed connection attempts so far
extern bool hwserver_up;             // connection to the hardware server open (main thread)
extern timeval startup;              // process start, sent in the registration request
extern bool resetScratchPads;        // -s

// SIGINT/SIGQUIT/SIGTERM: sets quittkrd (the LOG record follows with the next
// record of any thread); SIGSEGV: flushes the daemon, route and recovery
// logs with write(2), appends a fixed LOG record and aborts. Only async-signal-safe calls: the
// interrupted thread may hold any lock.
void quit_handler(int signum);

// The single-instance lock "/var/lumo/log/tkrlock.lck": created 0644, locked
// without waiting, "tkrd pid = %5d" written at offset 0, kept open for the
// life of the process. 0, or -1 (FATAL record) when it cannot be opened or is
// held by another process.
int tkr_exclusive();

// The first argument that is not a cluster of option letters ("-" and one
// or more letters), or null when every one is.
const char* BadArgument(int argc, char** argv);
// The one-line usage written to standard error for such an argument.
extern const char* const kUsage;

// Every argument, argv[0] included, each followed by one blank.
std::string CommandLineText(int argc, char** argv);
// "tkrd - development release build date <date> <time> startup options <cmdline>".
std::string VersionLine(const std::string& cmdline);

// Start-up steps of main, in their order.
// System event 4021 with the command line; a failure costs a LOG record.
void LogStartEvent(const std::string& cmdline);
// Prepares what the SIGSEGV path needs (time zone, log path); before the
// handlers are installed.
void PrepareCrashLogs();
// Setup until connected: three attempts, `retryDelay` seconds apart (the
// daemon waits 30 s). 0, or 2 (FATAL record) after the third failure.
int ConnectHardwareServer(TKR_Comm& comm, unsigned int retryDelay = 30);
// quit_handler for SIGINT, SIGQUIT, SIGTERM and SIGSEGV. 0 or -1.
int InstallSignalHandlers();
// Deletes what the queues still hold after the shutdown.
void DrainQueues();
// System event 4022 " tkrd normal shutdown"; a failure costs a LOG record.
void LogShutdownEvent();

#endif
