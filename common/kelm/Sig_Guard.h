#ifndef SIG_GUARD_H
#define SIG_GUARD_H

#include "Sig_Set.h"

// Blocks the signals of `mask` (all when null) in the calling thread while
// it lives, then restores the previous mask. Threads created meanwhile
// keep the blocked mask. Failures are ignored.
class Sig_Guard {
public:
    explicit Sig_Guard(Sig_Set* mask = nullptr);
    ~Sig_Guard();
    Sig_Guard(const Sig_Guard&) = delete;
    Sig_Guard& operator=(const Sig_Guard&) = delete;

    Sig_Set omask;
};

#endif
