/*
 * Changes signal handling through POSIX calls: Sig_Guard swaps the calling thread's mask for a
 * scope, while Sig_Action fills a sigaction first and installs it only when register_action runs.
 */
#include "Sig_Action.h"

#include <pthread.h>

#include <cstring>

Sig_Guard::Sig_Guard(Sig_Set* mask)
{
    Sig_Set all;
    all.fillset();
    pthread_sigmask(SIG_BLOCK, mask != nullptr ? mask->sigset() : all.sigset(), omask.sigset());
}

// SIG_SETMASK, not SIG_UNBLOCK, keeps signals blocked that were blocked before.
Sig_Guard::~Sig_Guard() { pthread_sigmask(SIG_SETMASK, omask.sigset(), nullptr); }

Sig_Action::Sig_Action(void (*handler)(int), sigset_t* mask, int flags)
{
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    if (mask != nullptr)
        sa.sa_mask = *mask;
    else
        sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
}

int Sig_Action::register_action(int signum, Sig_Action* old)
{
    return ::sigaction(signum, &sa, old != nullptr ? &old->sa : nullptr);
}
