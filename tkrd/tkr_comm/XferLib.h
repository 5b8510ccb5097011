#ifndef XFERLIB_H
#define XFERLIB_H

#include <sys/time.h>

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "HwWire.h"
#include "MSGTIMETBL.h"
#include "SOCK_Stream.h"
#include "Mutex.h"
#include "VPortTbl.h"

class MSG;

// The daemon's one link to the hardware server: the stream, its lock, the
// vport table, the lifetimes and the sequence counter are class-wide; each
// user (the main thread, the Input task) holds its own transfer buffer `x`.
//
// Only the main thread sends (SendMsg, GetMsg, the start-up exchanges) and
// only the Input thread receives (ReceiveMsg, PurgeTimeouts from its timer)
// while the tasks run. xferlock is held for the look-up of each packet
// received (the routing of the message found goes on without it). A send
// names the numbers of its requests under it (`unrecorded`) until their
// XFER records are written, and a reply to one of them waits for that
// (`recorded`), so a request is parked, and its XFER record written, before
// its reply is looked at; other replies are routed while a send is under
// way. It is taken before any queue lock and the vport table's lock, and
// after readlock.
// readlock covers the reading of a packet and the bytes read ahead of it
// (class-wide: a reader reads whatever has arrived, and the next reader,
// whichever thread, goes on from there).
class XferLib {
public:
    XferLib();

    // Connects to the hardware server's port on this host's name.
    static int Init();
    // Shuts the stream down for both directions (a reader wakes at once with
    // end of stream); the descriptor stays for Close.
    static void Drop();
    // Closes the stream; 0 or -1.
    static int Close();

    // Numbers, times, maps and writes `m`, then parks it in queue 7. 0 when
    // sent and parked, or when handed back unsent (rc 4: no vport; rc 10:
    // longer than a packet holds); -1 when the stream failed (the request is
    // then neither parked nor returned).
    int SendMsg(MSG* m);
    // The two halves of SendMsg, for the transmit loop, which writes the
    // requests that are ready together: PrepareMsg numbers, times and maps
    // `m` and adds its packet to the batch (1), or hands it back unsent as
    // SendMsg does (0); a prepared request is parked in queue 7 at once.
    // SendPrepared writes the batch in one piece with one XFER record per
    // packet; 0, or -1 when the stream failed: the requests are then taken
    // back (neither parked nor returned) into `unsent`, for the caller.
    int PrepareMsg(MSG* m);
    int SendPrepared(std::vector<MSG*>& unsent);
    bool BatchFull() const;
    // Reads one packet and routes it. `wait` null waits for ever. 0 when a
    // packet was handled or the wait passed (m null); -1 when the stream
    // failed, closed or carried a header that cannot be a packet.
    int ReceiveMsg(MSG*& m, timeval* wait);
    // Bytes of a packet wait to be taken, already read or in the stream
    // (or the stream has ended): ReceiveMsg would not wait.
    static bool MoreToRead();
    // Bytes already read from the stream wait to be taken: a wait on the
    // stream would not see them.
    static bool ReadAhead();
    // Waits for the next request that may be sent (one per frame and cage).
    int GetMsg(MSG*& m);
    // One start-up exchange: sends the next request and reads until its
    // reply or its lifetime plus 1 s. 0 or -1 (queue or stream failure).
    // With `quit`, a flag set while it waits ends it within about a second
    // with -1, the request left parked.
    int GetRequestLoop(const std::atomic<bool>* quit = nullptr);
    // The same exchange for a request the caller holds instead of the next
    // one on the OUTPUT queue; `seq` receives the number it was sent with.
    // Ends only once this request itself is back on its requester's queue
    // (answered, expired, or without vport); a request whose send failed is
    // deleted. A `giveUpAt` (seconds of the clock, 0: none) before the
    // request's own expiry ends the wait then with -1, the request left parked.
    int Exchange(MSG* m, uint32_t* seq = nullptr, const std::atomic<bool>* quit = nullptr,
                 long giveUpAt = 0);

    // `keepHeld`: see MSGQ::PutMsg.
    static int PutMsg(int q, MSG* m, bool keepHeld = false);
    static int EnQueueMsg(MSG* m);
    // Expires, resends or returns the requests in queue 7 whose life passed.
    static void PurgeTimeouts();
    static unsigned int getipaddr();
    static void GetTimeout(MSG* m, timeval* t, int qlen, bool addnow);
    // Rewrites the statistics file at the dump points (num 0: the last, at
    // the end); from StartStatsWriter on, those while the daemon runs are
    // written by a thread of their own. Start it once the process will not
    // fork again, and only where DumpStats(0) follows on every road: the
    // writer is not to be ended by the process's exit.
    static void DumpStats(int num);
    static void StartStatsWriter();

    // Steps of the above, open for the tests of the reply rules.
    int AddXfer(MSG* m);
    bool HasNoErrors(MSG* m);
    bool BusyReturn(MSG* m);
    void MarkBusyWait(MSG* m);
    static bool CanRetry(MSG* m);
    static bool CanRetryBusy(MSG* m);
    static void ReSend(MSG* m);
    void ReQueueReply(MSG* m);
    void ReQueueError(MSG* m);
    int ReQueueNoDest(MSG* m);
    static void AbortTransaction(MSG* m);
    static int NeedsVPort(MSG* m);    // 0 never, 1 only when hw.vport is 0, 2 always
    static bool ForBpa(MSG* m);       // BPA or DCA type
    static bool ForMOPS(MSG* m);      // service-processor type
    MSG* NewAsync();
    void MapVport(MSG*& m);
    static int RouteAsync(MSG* m);
    static int CopyNeeded(unsigned char type);
    MSG* NewBroadcast();

    XFER_MSG x;

    static SOCK_Stream client;
    static Mutex xferlock;
    static std::vector<uint32_t> unrecorded;   // under xferlock
    static Condition recorded;
    // Held for the reading of each whole packet; taken before xferlock.
    static Mutex readlock;
    static int XFER_TIMEOUT;
    static int BUSY_DELAY;
    static int seqnum;
    static int xferdumpnum;
    static bool GetRequestLoopActive;
    // Once a packet has begun, the most milliseconds its remainder may take
    // before the stream counts as broken.
    static int PACKET_REST_MS;
    static VPortTbl vt;
    static MSGTIMETBL measure;

private:
    void copyReplyPayload(MSG* m, unsigned int limit);
    // Step of ReceiveMsg under xferlock: the packet in `x` to its queue.
    void routeReceived(MSG*& m);

    // A parked request belongs to the in-flight queue (the exit road may
    // discard it from another thread): only its number is kept here.
    struct Prepared {
        uint32_t seq = 0;
        XFER_HEAD head;        // for the XFER record
        std::string dump;
        timeval start{0, 0};
    };
    std::vector<Prepared> prepared;
    std::vector<uint8_t> outbuf;

    // What the last SendMsg did with its request, noted while it still owned
    // it: handed back unsent (no vport, too long), its number and lifetime.
    bool lastHandedBack = false;
    uint32_t lastSeq = 0;
    long lastLife = 0;
};

#endif
