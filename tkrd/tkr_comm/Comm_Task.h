#ifndef COMM_TASK_H
#define COMM_TASK_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "HwWire.h"
#include "Mutex.h"
#include "TKR_Task.h"

class MSG;
class DcaReadFsm_MSG;

// One switch board of the master vote.
struct kavu_master_vote {
    loc_id_t loc;                 // frame and uid (= cage) only
    uint32_t counter = 0;         // last written (or, on the backup, last read)
    bool collision = true;        // until the own entry was once read back unchanged
    bool master = false;          // this console holds the board
    uint32_t backup_counter = 0;  // consecutive watch reads without a change
};

struct cage_contents_t {
    uint32_t cage = 0;
    uint32_t content = 0;         // bit 0x10: the board is powered
};

struct frame_contents_t {
    uint32_t frame = 0;
    uint32_t length = 0;          // hw.length of the status event that built it
    std::list<cage_contents_t> cage_list;
};

// Vote state; process lifetime.
extern int fsm_ack;
extern int backup_num;
extern bool run_master_manage;
extern bool run_backup_manage;
extern uint32_t master_ip_address;
// Set once the task's loop runs; exploration handlers register for service
// processor events only then.
extern bool svc_run_flag;

// The communication task on COMM_MSGQ: vport changes, the exploration
// chain, the service processors' event registration and the master/backup
// decision and vote. During the start-up exploration the main thread runs
// its handlers (no task thread exists yet); afterwards only its own thread
// does. The 90 s timer fires on the Input thread and only posts a message
// to COMM_MSGQ, so its work runs on the task's thread between messages.
class Comm_Task : public TKR_Task {
public:
    Comm_Task();
    ~Comm_Task() override;

    int svc() override;
    int close(unsigned int flags) override;
    int handle_timeout(const TimeVal& now, const void* act) override;

    // Dispatch of one message; deletes `m`.
    void handle_MSG(MSG* m);
    // The loop's handling of a reply with a non-zero returncode; deletes `m`.
    void handle_error(MSG* m);
    // The timer's work, on the task's thread.
    void timer_work();

    void handle_registration(MSG* m);
    void handle_bpaup(MSG* m);
    void handle_cspup(MSG* m);
    void handle_bpadown(MSG* m);
    void handle_cspdown(MSG* m);
    void handle_bpaasync(MSG* m);
    void handle_cspasync(MSG* m);

    // Exploration chain.
    void handle_bpaquery(MSG* m);
    void handle_cspquery(MSG* m);
    void handle_bpaframe(MSG* m);
    void handle_availablefru(MSG* m);
    void handle_fruinfo(MSG* m);
    void handle_cspframe(MSG* m);
    void handle_cspmtms(MSG* m);
    void handle_csplocationcode(MSG* m);
    void handle_msgdump(MSG* m);
    void handle_tkrset(MSG* m);
    static bool IsDcaFru(uint8_t fru) { return static_cast<uint8_t>(fru - 0x90) < 7; }

    // Vote.
    void handle_kavuquery(MSG* m);
    void handle_master_negotiation();
    void handle_writeFsm(MSG* m);
    void handle_readFsm(MSG* m);
    void handle_first_phase(DcaReadFsm_MSG* m);
    void handle_second_phase(DcaReadFsm_MSG* m);
    void handle_master_manage(DcaReadFsm_MSG* m);
    void handle_backup_manage(DcaReadFsm_MSG* m);
    void reset_vote();
    // A scratch exchange of the vote failed: the vote is started again at
    // the next timer instead of staying undecided.
    void vote_failed();
    // Ends the daemon because of the vote (its own exit code).
    void leave_by_vote();

    void newssp(unsigned frame, unsigned cage);
    void newcsp(unsigned frame, unsigned cage);
    void downvp(unsigned frame, unsigned cage, unsigned type);
    void switchoff(unsigned frame, unsigned cage);
    void hwfile_status(const std::string& text);
    void hwfile_update(unsigned vport, const std::string& text);
    // The start-up exploration's appends are held in memory: the file is
    // rewritten whole once the exploration has ended, so on a good start
    // they are dropped unwritten (`write` false); a failed start appends
    // them as they came (`write` true).
    void holdHwFile();
    void releaseHwFile(bool write);
    void verifyActiveVports();
    void registerHighestCsp();
    void registerHighestCsp(unsigned frame, unsigned cage);

    std::list<kavu_master_vote> kavu_master_vote_list;
    std::list<frame_contents_t> frame_list;

    // The vote's second-phase pause (30 s); shorter only in unit tests.
    unsigned int votePauseSeconds = 30;
    // The timer period (90 s).
    unsigned int timerSeconds = 90;
    bool voteRetry = false;
    // A vote started and not yet decided.
    bool voting = false;
    // A console that won the vote without holding the fabric reads every
    // board once more, a pause later, before it takes the fabric: a rival's
    // write that its own collision rewrite covered shows up by then.
    bool confirming = false;
    // Scratch replies of the vote since the last timer: a vote still open
    // after a whole period without one is started again.
    unsigned voteReplies = 0;
    unsigned voteIdle = 0;   // timer periods in a row without one
    // The timer's last run, and whether this round's master re-checks come
    // after a gap of more than two periods (the process was stopped).
    std::chrono::steady_clock::time_point lastTimerWork = std::chrono::steady_clock::now();
    bool stalledRecheck = false;
    std::chrono::steady_clock::time_point stalledAt;
    // A timer request posted and not yet taken by the task's thread.
    std::atomic<bool> timerPending{false};
    // CECs (frame, cage) whose event registration failed: registered again
    // at the next timer run.
    std::vector<std::pair<unsigned, unsigned>> failedRegistrations;
    // This console's event registration on a service processor, as last
    // asked per vport (note 256 registers, 0 drops), through setEvents.
    void setEvents(loc_id_t loc, unsigned note, unsigned mask, unsigned vport);
    std::map<unsigned, unsigned> askedNote;

private:
    void hwfile_append(const std::string& text);
    bool hwfileHeld = false;
    std::string hwfileText;   // what was held

    kavu_master_vote* findVote(const loc_id_t& loc);
    void writeScratch(const loc_id_t& loc, uint32_t counter, uint8_t tag);
    void readScratch(const loc_id_t& loc, uint8_t tag);
    // `confirm`: a first win is read back once more before it counts.
    void decided(bool confirm = true);
    void confirm_vote();
    void confirmed(DcaReadFsm_MSG* m);
    void becomeMaster(const char* failText, bool registerCsps);
};

#endif
