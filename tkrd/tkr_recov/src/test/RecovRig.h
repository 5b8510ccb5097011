#ifndef RECOV_RIG_H
#define RECOV_RIG_H

// A bench for the recovery unit without a hardware server: a temporary
// root, a switch board (frame 1, cage 1, network 1) in the device database
// cleared for error processing, a clock the test moves, sleeps that return
// at once, and a responder thread that answers the JTAG requests the unit
// puts on the OUTPUT queue from a register model (enables 0x23-0x29 start
// all ones) and records every request.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "CSP_MSGs.h"
#include "DCA_MSGs.h"
#include "MP_Regs_Cmd.h"
#include "DeviceDB.h"
#include "InitGlobals.h"
#include "JtagResponder.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "RecovGlobals.h"
#include "RecovLog.h"
#include "RecovTimer.h"
#include "SwitchStates.h"
#include "TKR_Glob.h"
#include "TestLoc.h"
#include "TestSupport.h"
#include "Tkr_MSG.h"

namespace recovrig {

// seq: the acknowledgements.
using Req = lumotest::JtagReq;
inline loc_id_t chipLoc(unsigned chip, unsigned cage = 1) { return lumotest::netChipLoc(chip, cage); }

inline lnk_id_t linkOf(unsigned chip, unsigned port, unsigned cage = 1)
{
    lnk_id_t l;
    l.loc_id = chipLoc(chip, cage);
    l.port = port;
    return l;
}

// The eleven register words of an attention, b[0] status, b[1] chip,
// b[2..5] FEC, b[6..33] the SEC registers 0x004-0x00A, b[34..41] TOD.
// A switch-chip attention as the hardware server sends it: b[0] status,
// b[1] chip, b[2..5] FEC, b[6..33] the SEC registers 0x004-0x00A, b[34..41]
// TOD. `decode`: as a task sees it after taking it from its queue.
inline SwChipAttn_MSG* attention(unsigned chip, const std::map<unsigned, uint8_t>& secBytes, uint16_t seq,
                                 unsigned cage = 1, uint32_t fec = 0, bool decode = true)
{
    SwChipAttn_MSG* m = new SwChipAttn_MSG();
    m->hw.msgtype = AD_SWITCHCHIPATTENTION;
    m->hw.loc = lumotest::testLoc(1, cage, 0, NSB);
    m->hw.length = 128;
    m->attn.type = 'A';
    m->attn.cage = uint8_t(cage);
    m->attn.framelsb = 1;
    wire::put16be(m->attn.seqno, seq);
    m->attn.b[1] = uint8_t(chip);
    wire::put32be(m->attn.b + 2, fec);
    for (const auto& kv : secBytes) m->attn.b[kv.first] = kv.second;
    m->attn.b[41] = 0x77;
    if (decode) m->Decode();
    return m;
}

class Rig : public ::testing::Test, public lumotest::JtagResponder {
protected:
    void SetUp() override
    {
        DeviceDB::clearAll();
        SwitchStates::clearForTest();
        for (auto& q : MSGtbl::msgtbl) q.DiscardAll();
        TKR_Glob::setQMV(true);
        for (unsigned cage : {1u, 2u}) {
            devDB.createDeviceAndLinkEntries(1, cage);
            for (unsigned c = 0; c < 8; ++c) devDB.setPlaneID(chipLoc(c, cage), 1);
            SS.addSwitch(chipLoc(0, cage));
            SS.setErrorHandling(chipLoc(0, cage), true);
        }
        devDB.setNetworkPlane(1, 1, 0, 1, 16);
        // Cage 1 chip 1 port 2 <-> cage 2 chip 1 port 1: a switch-to-switch cable.
        devDB.linkNeighbors(chipLoc(1), 2, chipLoc(1, 2), 1);
        devDB.setStatuses(1, 1, INITIALIZED);
        devDB.setStatuses(1, 2, INITIALIZED);
        DeviceDB::db_ready = true;
        clockSec = 1700000000;
        setRecovClock([this] { return timeval{long(clockSec.load()), 0}; });
        setRecovSleep([](unsigned) {});
        RecovSettings::replyWaitSeconds = 1;
        RecovSettings::msgWaitSeconds = 1;
        recovCaptureStart();
        startResponder();
    }

    void TearDown() override
    {
        stopResponder();
        recovCaptureStop();
        setRecovClock(nullptr);
        setRecovSleep(nullptr);
        RecovSettings::replyWaitSeconds = 30;
        RecovSettings::scomWaitSeconds = 300;
        RecovSettings::timerSeconds = 300;
        RecovSettings::msgWaitSeconds = 15;
        RecovSettings::floodErrors = 100000;
        DeviceDB::db_ready = false;
        clearLinkState();
        for (auto& q : MSGtbl::msgtbl) q.DiscardAll();
    }

    // No link-up entries, no timers.
    void clearLinkState()
    {
        {
            std::lock_guard<std::mutex> g(recovListLock);
            linkUpList.clear();
            for (RecovTimer* t : timerList) {
                t->Stop();
                delete t;
            }
            timerList.clear();
        }
        freeRetiredTimers();
    }

    std::vector<Req> requestsOf(uint8_t type)
    {
        std::vector<Req> out;
        for (const Req& r : requests())
            if (r.type == type) out.push_back(r);
        return out;
    }
    // Messages of a type on a queue, taken off it.
    std::vector<MSG*> take(int q, uint8_t type)
    {
        std::vector<MSG*> out, keep;
        MSG* m = nullptr;
        timeval none{0, 0};
        while (MSGtbl::msgtbl[q].MsgReady() && MSGtbl::msgtbl[q].GetMsg(m, &none) == 0)
            (m->hw.msgtype == type ? out : keep).push_back(m);
        for (MSG* k : keep) MSGtbl::msgtbl[q].PutMsg(k);
        return out;
    }
    static void drop(std::vector<MSG*>& v)
    {
        for (MSG* m : v) delete m;
        v.clear();
    }
    std::string logText() { return recovCaptured(); }

    std::string notary() { return lumotest::fileExists(root.at("/var/lumo/log/notary.log")) ? lumotest::readFile(root.at("/var/lumo/log/notary.log")) : ""; }

    lumotest::TempRoot root;
    std::atomic<long> clockSec{0};
    std::atomic<int> dropReplies{0};   // requests answered with silence
    std::atomic<int> badReplies{0};    // requests answered with returncode 8
    // Seven-register reads (a board disable) of this chip mask go unanswered.
    std::atomic<int> silentBoardReadMask{0};
    // Requests from this number on (since clearRequests) go unanswered; 0 none.
    std::atomic<int> silentFrom{0};

private:
    void answerOther(MSG* m, Req& r) override
    {
        if (auto* sc = dynamic_cast<SCOMRegister_MSG*>(m))
            answerScom(sc, r);
        else if (m->hw.msgtype == DCA_ASYNCACK)
            r.seq = wire::get16be(m->payload + 15);
        else
            answerFiles(m);
    }

    // The service processor's error files: listed by kind (all of them, as
    // long as none was read more than three times: a bound for a reader
    // that never stops), opened, read whole, closed; closing leaves a file
    // listed, as the service processor does until it drops it.
    void answerFiles(MSG* m)
    {
        std::lock_guard<std::mutex> g(lock);
        const uint32_t id = wire::get32be(m->payload + 8);
        switch (m->hw.msgtype) {
        case CSP_GETSMAERRORFILE: {
            size_t n = 0;
            bool runaway = false;
            for (const auto& kv : fileReads) runaway = runaway || kv.second > 3;
            for (const auto& kv : errFiles)
                if (!runaway && kv.second.first == m->payload[8] && n < 255) wire::put32be(m->payload + 12 + 4 * n++, kv.first);
            m->payload[9] = uint8_t(n);
            m->hw.length = uint16_t(12 + 4 * n);
            break;
        }
        case CSP_OPENREADTABLE: {
            auto it = errFiles.find(id);
            wire::put32be(m->payload + 12, it == errFiles.end() ? 0 : uint32_t(it->second.second.size()));
            m->hw.length = 16;
            break;
        }
        case CSP_READTBL: {
            auto it = errFiles.find(id);
            const std::vector<uint8_t> none;
            const std::vector<uint8_t>& f = it == errFiles.end() ? none : it->second.second;
            ++fileReads[id];
            wire::put32be(m->payload + 16, uint32_t(f.size()));
            std::copy(f.begin(), f.end(), m->payload + 20);
            m->hw.length = uint16_t(20 + f.size());
            break;
        }
        default:
            break;
        }
    }
    bool deliver(MSG* m, const Req& r, int n) override
    {
        if (r.type == DCA_SWJTAGREAD && r.regs.size() == 7 && r.chipmask == silentBoardReadMask) return false;
        if (silentFrom > 0 && n >= silentFrom) return false;
        if (dropReplies > 0) {
            --dropReplies;
            return false;
        }
        if (badReplies > 0) {
            --badReplies;
            m->returncode = 8;
        }
        return true;
    }

    // SCOM requests: each record read, written or read-modify-written on
    // the register model of the adapter its device number names, as the
    // service processor does; a record naming no adapter fails the request
    // (returncode 8). The reply brings the records as executed. Each record
    // is logged as {addr, low word of the data}, {cmd, mask}.
    void answerScom(SCOMRegister_MSG* sc, Req& r)
    {
        const size_t c = wire::get16be(sc->payload + 8);
        std::vector<MP_Regs_Cmd_t> done;
        for (size_t i = 0; i < c; ++i) {
            MP_Regs_Cmd_t x = MP_Regs_Cmd_t::decode(sc->payload + 12 + MP_Regs_Cmd_t::SIZE * i);
            const unsigned chip = MP_Regs_Cmd_t::chipOf(x.chipID);
            if (chip > 7) {
                sc->returncode = 8;
                r.regs.emplace_back(x.SCOMaddr, uint32_t(x.regval));
                r.regs.emplace_back(x.cmd, uint32_t(x.dataMask));
                done.push_back(x);
                continue;
            }
            const std::array<uint32_t, 3> k = {sc->hw.loc.frame, sc->hw.loc.uid * 16u + chip, x.SCOMaddr};
            {
                std::lock_guard<std::mutex> g(lock);
                uint64_t& v = scom[k];
                if (x.cmd == CMD_WRITE) v = x.regval;
                if (x.cmd == CMD_RWM) v = (v & ~x.dataMask) | (x.regval & x.dataMask);
                r.regs.emplace_back(x.SCOMaddr, uint32_t(x.regval));
                r.regs.emplace_back(x.cmd, uint32_t(x.dataMask));
                x.regval = v;
            }
            done.push_back(x);
        }
        for (size_t i = 0; i < c; ++i) done[i].encode(sc->payload + 12 + MP_Regs_Cmd_t::SIZE * (c + i));
        sc->hw.length = uint16_t(12 + 2 * MP_Regs_Cmd_t::SIZE * c);
    }

public:
    uint64_t scomReg(const loc_id_t& a, uint32_t addr)
    {
        std::lock_guard<std::mutex> g(lock);
        return scom[{a.frame, a.uid * 16u + a.chip, addr}];
    }
    void setScom(const loc_id_t& a, uint32_t addr, uint64_t v)
    {
        std::lock_guard<std::mutex> g(lock);
        scom[{a.frame, a.uid * 16u + a.chip, addr}] = v;
    }

    // An error file: alert, info byte, adapter id and signature at their
    // offsets, no capture records.
    void addErrorFile(uint32_t id, unsigned kind, uint8_t alert, uint8_t info, uint32_t smaid, uint32_t sig)
    {
        std::vector<uint8_t> f(64, 0);
        f[12] = alert;
        f[15] = info;
        wire::put32be(f.data() + 17, smaid);
        wire::put32be(f.data() + 25, sig);
        f[43] = 0xFF;
        std::lock_guard<std::mutex> g(lock);
        errFiles[id] = {kind, f};
    }
    int fileReadCount(uint32_t id)
    {
        std::lock_guard<std::mutex> g(lock);
        return fileReads[id];
    }

private:
    std::map<std::array<uint32_t, 3>, uint64_t> scom;
    std::map<uint32_t, std::pair<unsigned, std::vector<uint8_t>>> errFiles;
    std::map<uint32_t, int> fileReads;
};

}  // namespace recovrig

#endif
