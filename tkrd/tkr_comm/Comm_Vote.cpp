// The master/backup vote between two consoles when the hardware server has
// no quorum: every switch board's DCA scratch record holds the address and
// counter of the console that last wrote it.
#include <unistd.h>

#include "Comm_Task.h"
#include "DCA_MSGs.h"
#include "HardwareTbl.h"
#include "MSG.h"
#include "QjEventLog.h"
#include "TKR_Comm.h"
#include "TKR_Glob.h"
#include "XferLib.h"

int fsm_ack = 0;
int backup_num = 0;
bool run_master_manage = false;
bool run_backup_manage = false;
uint32_t master_ip_address = 0xFFFFFFFFu;

namespace {

const uint8_t kFirstPhase = 0x11;
const uint8_t kSecondPhase = 0x22;
const uint8_t kMasterManage = 0x33;
const uint8_t kBackupManage = 0x44;

}  // namespace

kavu_master_vote* Comm_Task::findVote(const loc_id_t& loc) {
    for (kavu_master_vote& v : kavu_master_vote_list)
        if (v.loc.frame == loc.frame && v.loc.uid == loc.uid) return &v;
    return nullptr;
}

void Comm_Task::writeScratch(const loc_id_t& loc, uint32_t counter, uint8_t tag) {
    DCAscratch s;
    s.ipAddr = XferLib::getipaddr();
    s.counter = counter;
    s.scn_low = 0;
    for (uint8_t& b : s.unused) b = 0;
    pkt.WriteFsm(loc, s, tag);
    pkt.QueueRequests(0);
}

void Comm_Task::readScratch(const loc_id_t& loc, uint8_t tag) {
    pkt.ReadFsm(loc, tag);
    pkt.QueueRequests(0);
}

void Comm_Task::reset_vote() {
    fsm_ack = 0;
    kavu_master_vote_list.clear();
    backup_num = 0;
    run_master_manage = false;
    run_backup_manage = false;
    voteRetry = false;
    voting = false;
    confirming = false;
}

void Comm_Task::leave_by_vote() {
    // Not a normal shutdown: whatever restarts the daemon must see it.
    SetExitCode(TKR_EXIT_VOTE);
    pkt.TKRExit();
}

void Comm_Task::vote_failed() {
    // Only a vote under way waits for the replies; the 90 s re-reads of a
    // decided vote simply run again.
    if (TKR_Glob::isNoQuorum() && fsm_ack > 0) voteRetry = true;
}

void Comm_Task::handle_kavuquery(MSG* m) {
    TKR_Glob::Trace("void Comm_Task::handle_kavuquery(MSG*)");
    if (!TKR_Glob::isNoQuorum()) {
        TKR_Glob::Log(" handle_kavuquery: Got Quorum again, ignore handle kavus query");
        return;
    }
    if (m->hw.length == 8) {
        TKR_Glob::Log(" handle_kavuquery: this is two kavu case, need to do the master negotiation");
        // A second vote over the same records would count both votes' replies
        // in fsm_ack, and a read of the older one could decide for this
        // console while the other holds the boards.
        if (voting) {
            TKR_Glob::Log(" handle_kavuquery: a vote is already under way");
            return;
        }
        handle_master_negotiation();
        return;
    }
    const unsigned consoles = m->hw.length / 4;
    // The console that is left alone keeps the fabric: stepping down would
    // leave it with no manager at all.
    if (consoles == 1 && TKR_Glob::isaQMV()) {
        TKR_Glob::Log(" handle_kavuquery: this console is the only one left, it stays the Master Network Manager");
        return;
    }
    TKR_Glob::Log("COMM_TASK - This is Backup Network Manager and no Quorum");
    if (consoles > 2)
        TKR_Glob::Log(" handle_kavuquery: " + std::to_string(consoles) +
                      " consoles without quorum, the master vote runs between two consoles only: no vote");
    if (TKR_Glob::isaQMV()) {
        TKR_Glob::Log("Change QMV to backup, kill the daemon ");
        TKR_Glob::setQMV(false);
        leave_by_vote();
    }
    TKR_Glob::setQMV(false);
}

void Comm_Task::handle_master_negotiation() {
    TKR_Glob::Trace("void Comm_Task::handle_master_negotiation()");
    confirming = false;
    std::list<loc_id_t> boards;
    TKR_Comm::hwtbl.GetAllSW(boards);
    for (const loc_id_t& b : boards) {
        kavu_master_vote_list.remove_if([&](const kavu_master_vote& v) {
            return v.loc.frame == b.frame && v.loc.uid == b.uid;
        });
        kavu_master_vote v;
        v.loc.frame = b.frame;
        v.loc.uid = b.uid;
        kavu_master_vote_list.push_back(v);
        writeScratch(v.loc, 0, kFirstPhase);
        ++fsm_ack;
        voting = true;
    }
}

void Comm_Task::handle_writeFsm(MSG* m) {
    TKR_Glob::Trace("void Comm_Task::handle_writeFsm(MSG*)");
    ++voteReplies;
    --fsm_ack;
    if (!TKR_Glob::isNoQuorum()) {
        reset_vote();
        return;
    }
    switch (m->hw.user1) {
    case kFirstPhase:
        ++fsm_ack;
        readScratch(m->hw.loc, kFirstPhase);
        break;
    case kSecondPhase:
        ++fsm_ack;
        sleep(votePauseSeconds);
        readScratch(m->hw.loc, kSecondPhase);
        break;
    default:
        break;
    }
}

void Comm_Task::handle_readFsm(MSG* m) {
    TKR_Glob::Trace("void Comm_Task::handle_readFsm(MSG*)");
    ++voteReplies;
    if (!TKR_Glob::isNoQuorum()) {
        reset_vote();
        return;
    }
    DcaReadFsm_MSG* r = dynamic_cast<DcaReadFsm_MSG*>(m);
    if (r == nullptr) return;
    switch (m->hw.user1) {
    case kFirstPhase: handle_first_phase(r); break;
    case kSecondPhase: handle_second_phase(r); break;
    case kMasterManage:
        if (confirming)
            confirmed(r);
        else
            handle_master_manage(r);
        break;
    case kBackupManage: handle_backup_manage(r); break;
    default: break;
    }
}

void Comm_Task::handle_first_phase(DcaReadFsm_MSG* m) {
    TKR_Glob::Trace("void Comm_Task::handle_first_phase(DcaReadFsm_MSG*)");
    --fsm_ack;
    TKR_Glob::Log("handle_first_phase: read_counter");
    kavu_master_vote* v = findVote(m->hw.loc);
    if (v == nullptr) return;
    uint32_t c = m->DCAdata.counter + 1;
    v->counter = c;
    writeScratch(v->loc, c, kSecondPhase);
    ++fsm_ack;
}

void Comm_Task::handle_second_phase(DcaReadFsm_MSG* m) {
    TKR_Glob::Trace("void Comm_Task::handle_second_phase(DcaReadFsm_MSG*)");
    --fsm_ack;
    TKR_Glob::Log("handle_second_phase: read_IP_counter");
    const uint32_t own = XferLib::getipaddr();
    kavu_master_vote* v = findVote(m->hw.loc);
    if (v != nullptr) {
        const uint32_t ip = m->DCAdata.ipAddr;
        const uint32_t counter = m->DCAdata.counter;
        bool rewrite = false;
        if (ip == own) {
            if (counter == v->counter && !v->collision) {
                v->master = true;
                master_ip_address = own;
            } else {
                if (counter == v->counter) v->collision = false;
                rewrite = true;
            }
        } else if (ip < own) {
            readScratch(v->loc, kFirstPhase);
            ++fsm_ack;
        } else {
            v->master = false;
            master_ip_address = ip;
        }
        if (rewrite) {
            uint32_t c = counter + 1;
            v->counter = c;
            writeScratch(v->loc, c, kSecondPhase);
            ++fsm_ack;
        }
    }
    if (fsm_ack == 0) decided();
}

// Two consoles that read their own entries at nearly the same moment can
// both end the second phase holding every board: the lower one's collision
// rewrite lands on top of the greater one's write. The greater one keeps
// writing until it holds the boards, so one more read after a pause tells
// the lower one it lost before it drives the fabric.
void Comm_Task::confirm_vote() {
    TKR_Glob::Trace("void Comm_Task::confirm_vote()");
    TKR_Glob::Log("handle_readFsm: every board held, read them again before taking the fabric");
    confirming = true;
    sleep(votePauseSeconds);
    for (const kavu_master_vote& v : kavu_master_vote_list) {
        readScratch(v.loc, kMasterManage);
        ++fsm_ack;
    }
}

void Comm_Task::confirmed(DcaReadFsm_MSG* m) {
    TKR_Glob::Trace("void Comm_Task::confirmed(DcaReadFsm_MSG*)");
    --fsm_ack;
    const uint32_t own = XferLib::getipaddr();
    kavu_master_vote* v = findVote(m->hw.loc);
    if (v != nullptr && m->DCAdata.ipAddr != own) {
        const uint32_t ip = m->DCAdata.ipAddr;
        TKR_Glob::Log("handle_readFsm: another console wrote a board after the vote");
        v->master = false;
        if (ip > own) {
            master_ip_address = ip;
        } else {
            // A lower entry is overwritten as in the vote itself.
            readScratch(v->loc, kFirstPhase);
            ++fsm_ack;
        }
    }
    // A lower entry sends its board back into the vote, which decides again.
    if (fsm_ack != 0) return;
    confirming = false;
    decided(false);
}

void Comm_Task::decided(bool confirm) {
    TKR_Glob::Trace("void Comm_Task::decided(bool)");
    bool won = !kavu_master_vote_list.empty();
    for (const kavu_master_vote& v : kavu_master_vote_list)
        if (!v.master) won = false;
    if (won && confirm && !TKR_Glob::isaQMV()) {
        confirm_vote();
        return;
    }
    voting = false;

    HsRegisterItem own;
    bool haveOwn = false;
    {
        Guard g(TKR_Glob::lock);
        TKR_Glob::ext_HsRegLst.clear();
        if (TKR_Glob::HsRegLst.size() >= 2) {
            own = TKR_Glob::HsRegLst[1];
            haveOwn = true;
        }
    }
    if (won) {
        TKR_Glob::Log("handle_readFsm: this is master");
        run_master_manage = true;
        run_backup_manage = false;
        if (!TKR_Glob::isaQMV()) {
            TKR_Glob::setQMV(true);
            if (TKR_Glob::StartAppThreads() != 0) {
                TKR_Glob::Log("handle_readFsm: couldn't start the application threads, kill the daemon");
                pkt.TKRExit();
                return;
            }
            try {
                QjSystemEventLog(4023, "tkr.comm");
            } catch (...) {
                TKR_Glob::Log(
                    "Exception caught - could not write registration to the System Event Log.");
            }
        }
        if (haveOwn) {
            Guard g(TKR_Glob::lock);
            TKR_Glob::ext_HsRegLst.push_back(own);
        }
        return;
    }
    if (TKR_Glob::isaQMV()) {
        TKR_Glob::Log("handle_readFsm: this is backup");
        TKR_Glob::setQMV(false);
        TKR_Glob::Log("handle_readFsm: master changed to backup, kill the daemon");
        leave_by_vote();
        return;
    }
    run_backup_manage = true;
    if (haveOwn) {
        HsRegisterItem winner;
        winner.ip = master_ip_address;
        winner.start = own.start;
        winner.start.tv_usec -= 60;
        Guard g(TKR_Glob::lock);
        TKR_Glob::ext_HsRegLst.push_back(winner);
        TKR_Glob::ext_HsRegLst.push_back(own);
    }
    TKR_Glob::setQMV(false);
}

void Comm_Task::handle_master_manage(DcaReadFsm_MSG* m) {
    TKR_Glob::Trace("void Comm_Task::handle_master_manage(DcaReadFsm_MSG*)");
    TKR_Glob::Log("handle_master_manage: read_master_counter");
    kavu_master_vote* v = findVote(m->hw.loc);
    if (v == nullptr) return;
    if (m->DCAdata.ipAddr > XferLib::getipaddr()) {
        TKR_Glob::Log(
            "handle_master_manage: a greater IP address appear in the IP filed, restart the daemon");
        leave_by_vote();
        return;
    }
    // This daemon was stopped past the backup's watch: the console that
    // wrote the board meanwhile holds the fabric, and two masters must not
    // drive it until the lower one's next re-check.
    if (stalledRecheck && m->DCAdata.ipAddr != XferLib::getipaddr()) {
        TKR_Glob::Log("handle_master_manage: another console took the board while this daemon was stopped, kill the daemon");
        TKR_Glob::setQMV(false);
        leave_by_vote();
        return;
    }
    v->counter = m->DCAdata.counter + 1;
    writeScratch(v->loc, v->counter, kMasterManage);
    ++fsm_ack;
}

void Comm_Task::handle_backup_manage(DcaReadFsm_MSG* m) {
    TKR_Glob::Trace("void Comm_Task::handle_backup_manage(DcaReadFsm_MSG*)");
    TKR_Glob::Log("handle_backup_manage: read_backup_counter");
    kavu_master_vote* v = findVote(m->hw.loc);
    if (v != nullptr) {
        if (m->DCAdata.counter != v->counter) {
            v->counter = m->DCAdata.counter;
            v->backup_counter = 0;
            readScratch(v->loc, kBackupManage);
        } else if (++v->backup_counter >= 3) {
            v->backup_counter = 0;
            ++backup_num;
        }
    }
    if (backup_num == static_cast<int>(kavu_master_vote_list.size())) {
        backup_num = 0;
        run_backup_manage = false;
        TKR_Glob::Log("handle_backup_manage: no increment to the counter, start the master_negotiation");
        handle_master_negotiation();
    }
}
