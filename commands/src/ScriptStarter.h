#ifndef SCRIPT_STARTER_H
#define SCRIPT_STARTER_H

#include <string>
#include <vector>

// Runs one console script as the super user and waits for it.
//
// These programs are installed set-user-id root, so nothing of the caller
// may reach the script: it is started with execve (no shell), with the
// argument vector given and a clean environment holding only a fixed PATH,
// as user and group 0 with no supplementary groups. Every identity change
// is checked.
//
// SIGINT, SIGHUP, SIGQUIT and SIGTERM kill the running script (SIGKILL),
// wait for it, give back the caller's user id and end the program with 0.
// The signals are blocked from before the fork until the child's id is
// known, so a signal can never leave the root child running.

// The environment every script gets.
extern const char* const SCRIPT_ENVIRONMENT[];

// Forks and execs argv[0] with argv; 1 when argv is empty (nothing runs),
// -1 (errno set) when the fork or the wait failed, else the child's wait
// status. The child exits 127 when it cannot take its identity or exec the
// script, and tells the parent why.
int do_command(const std::vector<std::string>& argv);

// The whole run: installs the signal handler, saves the real user id,
// takes user id 0, runs `argv` (nothing when it is empty), returns to the
// caller's user id. The result is the script's own exit status (128 + the
// signal that ended it); 0 when nothing was to run; 127 with "prog: cannot
// start SCRIPT: reason" on standard error when the script could not be
// started; 1 with a message when an identity change failed (no script runs
// then). A failure is never reported as success.
int runAsSuperUser(const char* prog, const std::vector<std::string>& argv);

#endif
