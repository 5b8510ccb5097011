#ifndef SIG_SET_H
#define SIG_SET_H

#include <signal.h>

// A signal set; results as the POSIX set functions give them.
class Sig_Set {
public:
    Sig_Set() { sigemptyset(&sset); }
    int emptyset() { return sigemptyset(&sset); }
    int fillset() { return sigfillset(&sset); }
    int addset(int signum) { return sigaddset(&sset, signum); }
    int delset(int signum) { return sigdelset(&sset, signum); }
    int is_member(int signum) const { return sigismember(&sset, signum); }
    sigset_t* sigset() { return &sset; }

    sigset_t sset;
};

#endif
