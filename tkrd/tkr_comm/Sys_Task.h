#ifndef SYS_TASK_H
#define SYS_TASK_H

#include "TKR_Task.h"

class MSG;

// The Sys task: housekeeping on SYS_MSGQ. TK_SYS_SCRIPT runs the test
// script (the run blocks this thread until the script ends), TK_SYS_DUMPSTATE
// writes every queue, the vport table and the settings to
// "/var/lumo/log/TKR_Comm.dump"; other consoles' pass-through replies are
// rejected. Ends on TK_TKREXIT or a queue failure (which starts the exit).
class Sys_Task : public TKR_Task {
public:
    Sys_Task();
    ~Sys_Task() override;

    int svc() override;
    int close(unsigned int flags) override;

    void handle_script(MSG* m);
    void handle_dump(MSG* m);
    void handle_lockQ(MSG* m);
    void handle_unlockQ(MSG* m);

    // Seconds of one queue wait; an idle hour is logged once.
    long waitSeconds = 3600;
};

#endif
