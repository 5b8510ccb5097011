#ifndef TKR_DIAG_H
#define TKR_DIAG_H

#include <string>

class MSG;

enum diag_state_t { INIT = 1, EXECUTION = 2, CLEANUP = 3 };

// The dispatcher of the DIAGS thread: takes the requests of its queue one
// at a time, runs the test of each and answers on queue EXT.
class TKR_Diag {
public:
    diag_state_t state = INIT;
    // Returns only when the daemon stops (TK_TKREXIT), with 0.
    int main();

private:
    // One message; false once the task is to end.
    bool handle(MSG* m);
    void runTest(MSG* m);
};

// Description of a message type for the dispatcher's traces.
const char* DiagMsgStr(unsigned char type);

// A line continuity (233) and a link verify (232) request for the location
// of raw value 23 (chip 7, cage 1), port 4, queued on DIAGS through `pkt`;
// the queue's result. No path of the system calls them.
class PktLib;
int primeLC(PktLib& pkt);
int primeLV(PktLib& pkt);

#endif
