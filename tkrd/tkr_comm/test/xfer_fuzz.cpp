// Arbitrary bytes as the hardware server's stream: every packet is read and
// classified by the transport (events, other consoles' replies, replies to
// parked requests of each family) until the stream ends or breaks.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "MSG.h"
#include "MSGQ.h"
#include "TKR_Glob.h"
#include "XferLib.h"

namespace {

void setUpOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    TKR_Glob::myip = 0x0A000001;
    TKR_Glob::setQMV(true);
    for (unsigned v = 1; v <= 4; ++v) {
        XferLib::vt.NewBPA(v);
        XferLib::vt.BPAFrame(v, int(v));
    }
    XferLib::vt.NewCSP(5);
    XferLib::vt.CSPFrame(5, 6);
    XferLib::vt.CSPID(5, 1);
    XferLib::vt.UsePath(5);
    XferLib::vt.NewCSP(6);
    XferLib::vt.CSPFrame(6, 7);
}

void drain() {
    for (int q = 0; q < 9; ++q) {
        MSG* m = nullptr;
        timeval none = {0, 0};
        while (MSGtbl::msgtbl[q].MsgReady() && MSGtbl::msgtbl[q].GetMsg(m, &none) == 0) delete m;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 60000) return 0;   // stays within one socket buffer
    setUpOnce();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
    if (size > 0 && write(sv[1], data, size) != ssize_t(size)) {
        close(sv[0]);
        close(sv[1]);
        return 0;
    }
    shutdown(sv[1], SHUT_WR);
    XferLib::client.set_handle(sv[0]);

    // Requests of each family in flight, numbered 1 to 4.
    const unsigned char types[] = {BPA_TYPEMODELSERIAL, DCA_READFSM, CSP_GETCECTOD, HS_QUERYBPA};
    for (unsigned i = 0; i < 4; ++i) {
        MSG* m = NewMSG(types[i]);
        if (m == nullptr) continue;
        m->hw.msgtype = types[i];
        m->hw.seqnum = i + 1;
        m->hw.ip = TKR_Glob::myip;
        m->hw.id = INIT_MSGQ;
        m->msgstate = (i % 2) ? MSG_TRAN : MSG_REQUEST;
        m->tid = int(i % 2);
        m->retry = 1;
        MSGtbl::msgtbl[INPUT_MSGQ].PutMsg(m);
    }

    XferLib xfer;
    for (int n = 0; n < 2000; ++n) {
        MSG* m = nullptr;
        timeval wait = {0, 1000};
        if (xfer.ReceiveMsg(m, &wait) != 0) break;   // the stream ended or broke
    }
    XferLib::Close();   // closes sv[0] and drops what was read ahead
    close(sv[1]);
    drain();
    return 0;
}
