#include "ScriptStarter.h"

#include <grp.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

const char* const SCRIPT_ENVIRONMENT[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", nullptr};

namespace {

const int STOP_SIGNALS[] = {SIGINT, SIGHUP, SIGQUIT, SIGTERM};

// Shared with the signal handler.
volatile sig_atomic_t pid = 0;
volatile sig_atomic_t my_uid = 0;

sigset_t stopSignals()
{
    sigset_t s;
    sigemptyset(&s);
    for (int sig : STOP_SIGNALS)
        sigaddset(&s, sig);
    return s;
}

// Only async-signal-safe calls: the script is killed directly, not through
// a shell, and reaped so that no root process outlives the program.
void handler(int)
{
    pid_t child = pid;
    if (child > 0) {
        kill(child, SIGKILL);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    _exit(setuid(static_cast<uid_t>(my_uid)) == 0 ? 0 : 1);
}

void installHandler()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    for (int sig : STOP_SIGNALS)
        sigaction(sig, &sa, nullptr);
}

[[noreturn]] void runChild(const std::vector<std::string>& argv, const sigset_t& saved)
{
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : STOP_SIGNALS)
        sigaction(sig, &dfl, nullptr);
    sigprocmask(SIG_SETMASK, &saved, nullptr);

    if (setgroups(0, nullptr) != 0 || setgid(0) != 0 || setuid(0) != 0)
        _exit(127);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execve(args[0], args.data(), const_cast<char* const*>(SCRIPT_ENVIRONMENT));
    _exit(127);
}

}  // namespace

int do_command(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return 1;
    sigset_t block = stopSignals();
    sigset_t saved;
    sigprocmask(SIG_BLOCK, &block, &saved);
    pid_t child = fork();
    if (child < 0) {
        sigprocmask(SIG_SETMASK, &saved, nullptr);
        return -1;
    }
    if (child == 0)
        runChild(argv, saved);
    pid = child;
    sigprocmask(SIG_SETMASK, &saved, nullptr);

    // Wait without reaping, so that the id the handler may kill cannot be
    // reused; the child is reaped with the signals blocked and `pid` cleared.
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0)
        if (errno != EINTR)
            return -1;
    sigprocmask(SIG_BLOCK, &block, nullptr);
    int status = 0;
    pid_t r = waitpid(child, &status, 0);
    pid = 0;
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    return r == child ? status : -1;
}

int runAsSuperUser(const char* prog, const std::vector<std::string>& argv)
{
    installHandler();
    my_uid = static_cast<sig_atomic_t>(getuid());
    if (setuid(0) != 0) {
        std::fprintf(stderr, "%s: cannot take the super-user identity: %s\n", prog,
                     std::strerror(errno));
        return 1;
    }
    do_command(argv);
    if (setuid(static_cast<uid_t>(my_uid)) != 0) {
        std::fprintf(stderr, "%s: cannot return to user id %d: %s\n", prog,
                     static_cast<int>(my_uid), std::strerror(errno));
        return 1;
    }
    return 0;
}
