#include "ScriptStarter.h"

#include <fcntl.h>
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

// Why the last child could not start its script (0: it started); the child
// sends its errno through a close-on-exec pipe, so a successful exec sends
// nothing.
int startError = 0;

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

[[noreturn]] void startFailed(int report)
{
    int e = errno;
    ssize_t n = write(report, &e, sizeof e);
    (void)n;
    _exit(127);
}

[[noreturn]] void runChild(const std::vector<std::string>& argv, const sigset_t& saved, int report)
{
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : STOP_SIGNALS)
        sigaction(sig, &dfl, nullptr);
    sigprocmask(SIG_SETMASK, &saved, nullptr);

    if (setgroups(0, nullptr) != 0 || setgid(0) != 0 || setuid(0) != 0)
        startFailed(report);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execve(args[0], args.data(), const_cast<char* const*>(SCRIPT_ENVIRONMENT));
    startFailed(report);
}

}  // namespace

int do_command(const std::vector<std::string>& argv)
{
    startError = 0;
    if (argv.empty())
        return 1;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return -1;
    sigset_t block = stopSignals();
    sigset_t saved;
    sigprocmask(SIG_BLOCK, &block, &saved);
    pid_t child = fork();
    if (child < 0) {
        int e = errno;
        sigprocmask(SIG_SETMASK, &saved, nullptr);
        close(report[0]);
        close(report[1]);
        errno = e;
        return -1;
    }
    if (child == 0) {
        close(report[0]);
        runChild(argv, saved, report[1]);
    }
    pid = child;
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    close(report[1]);
    // Ends at the exec (the pipe closes) or with the child's errno.
    int e = 0;
    ssize_t got;
    while ((got = read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof e))
        startError = e;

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
    int status = do_command(argv);
    int failure = errno;
    if (setuid(static_cast<uid_t>(my_uid)) != 0) {
        std::fprintf(stderr, "%s: cannot return to user id %d: %s\n", prog,
                     static_cast<int>(my_uid), std::strerror(errno));
        return 1;
    }
    if (argv.empty())
        return 0;
    if (status == -1 || startError != 0) {
        std::fprintf(stderr, "%s: cannot start %s: %s\n", prog, argv[0].c_str(),
                     std::strerror(status == -1 ? failure : startError));
        return 127;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}
