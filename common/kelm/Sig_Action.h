#ifndef SIG_ACTION_H
#define SIG_ACTION_H

#include <signal.h>

#include "Sig_Guard.h"
#include "Sig_Set.h"

// A signal action: handler, mask (empty when null) and flags.
class Sig_Action {
public:
    Sig_Action(void (*handler)(int), sigset_t* mask, int flags);

    // Installs the action for `signum`, storing the previous one in
    // old->sa when `old` is given. 0, or -1 with errno.
    int register_action(int signum, Sig_Action* old = nullptr);

    struct sigaction sa;
    Sig_Set sset;
};

#endif
