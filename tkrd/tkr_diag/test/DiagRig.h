#ifndef DIAG_RIG_H
#define DIAG_RIG_H

// A bench for the link diagnostics without a hardware server: two switch
// boards (frame 1, cages 1 and 2, network 1) and a CEC adapter in the device
// database, the DIAGS dispatcher on its own thread, waits that return at
// once, and a responder that answers the requests on the OUTPUT queue from
// a switch-chip register model and records every request.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "CSP_MSGs.h"
#include "DCA_MSGs.h"
#include "DeviceDB.h"
#include "Diags.h"
#include "JtagResponder.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "TKR_Diag.h"
#include "TKR_Glob.h"
#include "TestLoc.h"
#include "TestSupport.h"
#include "Tkr_MSG.h"

namespace diagrig {

// payload: the CSP requests.
using Req = lumotest::JtagReq;
inline loc_id_t chipLoc(unsigned chip, unsigned cage = 1) { return lumotest::netChipLoc(chip, cage); }

inline loc_id_t adapterLoc(unsigned chip = 0)
{
    loc_id_t l = lumotest::testLoc(1, 9, chip, SMA);
    l.network = 1;
    return l;
}

constexpr uint32_t GOOD_SIG = 0x02D561D1;

class Rig : public ::testing::Test, public lumotest::JtagResponder {
protected:
    void SetUp() override
    {
        DeviceDB::clearAll();
        for (auto& q : MSGtbl::msgtbl) q.DiscardAll();
        TKR_Glob::setQMV(true);
        for (unsigned cage : {1u, 2u}) {
            db.createDeviceAndLinkEntries(1, cage);
            db.setStatuses(1, cage, INITIALIZED);
        }
        db.createSMAEntries(adapterLoc());
        db.setStatuses(adapterLoc(), INITIALIZED);
        // Cage 1 chip 1 port 2 <-> cage 2 chip 3 port 1: a switch cable.
        db.linkNeighbors(chipLoc(1), 2, chipLoc(3, 2), 1);
        // Cage 1 chip 5 port 0 <-> adapter 0 port 1.
        db.linkNeighbors(chipLoc(5), 0, adapterLoc(), 1);
        DeviceDB::db_ready = true;
        for (unsigned cage : {1u, 2u})
            for (unsigned c = 0; c < 8; ++c) setReg(cage, c, 0x34, chipLoc(c, cage).word());
        for (auto& b : riser) b = 0x81;
        setDiagSleep([this](unsigned s) { slept += s; });
        diagCaptureStart();
        startResponder();
        startDispatcher();
    }

    void startDispatcher()
    {
        ended = false;
        dispatcher = std::thread([this] {
            TKR_Diag d;
            d.main();
            ended = true;
        });
    }
    // The exit message on queue DIAGS, as the daemon's shutdown puts it.
    void sendExit()
    {
        MSG* x = new Tkr_MSG();
        x->hw.msgtype = TK_TKREXIT;
        MSGtbl::msgtbl[DIAGS_MSGQ].PutMsg(x);
    }
    // After the dispatcher ended: a new one, once the requests the old one
    // left have been answered and the replies nobody took are gone.
    void restartDispatcher()
    {
        if (dispatcher.joinable()) dispatcher.join();
        EXPECT_TRUE(lumotest::waitFor([&] { return !pending(); }, std::chrono::seconds(20)));
        parked = false;
        hold = true;
        EXPECT_TRUE(lumotest::waitFor([&] { return parked.load(); }, std::chrono::seconds(20)));
        MSGtbl::msgtbl[DIAGS_MSGQ].DiscardAll();
        hold = false;
        startDispatcher();
    }

    void TearDown() override
    {
        if (dispatcher.joinable()) {
            if (!ended) sendExit();
            dispatcher.join();
        }
        stopResponder();
        setDiagSleep(nullptr);
        diagCaptureStop();
        DeviceDB::db_ready = false;
        for (auto& q : MSGtbl::msgtbl) q.DiscardAll();
        wrapRec = WrapRecord();
    }

    // A test request on queue DIAGS, in the message class M.
    template <class M = WrapTest_MSG>
    void request(uint8_t type, const loc_id_t& loc, unsigned port, int clientfd = 7)
    {
        M* m = new M();
        m->hw.msgtype = type;
        m->clientfd = clientfd;
        m->location_id = loc;
        m->port = port;
        MSGtbl::msgtbl[DIAGS_MSGQ].PutMsg(m);
    }
    // The next answer on queue EXT: its returncode, or -1000 when none came.
    int answer(int* clientfd = nullptr, uint8_t* type = nullptr)
    {
        MSG* m = nullptr;
        timeval t{60, 0};
        if (MSGtbl::msgtbl[EXT_MSGQ].GetMsg(m, &t) != 0 || m == nullptr) return -1000;
        const int rc = m->returncode;
        if (clientfd) *clientfd = m->clientfd;
        if (type) *type = m->hw.msgtype;
        delete m;
        return rc;
    }
    int run(uint8_t type, const loc_id_t& loc, unsigned port)
    {
        request(type, loc, port);
        return answer();
    }

    // Register model.
    using JtagResponder::reg;
    using JtagResponder::setReg;
    uint32_t reg(const loc_id_t& l, uint32_t addr) { return reg(l.uid, l.chip, addr); }
    void setReg(const loc_id_t& l, uint32_t addr, uint32_t v) { setReg(l.uid, l.chip, addr, v); }
    // A wrap plug on a port: the port is timed and receives the chip's own id.
    void plug(const loc_id_t& l, unsigned port, bool in)
    {
        const uint32_t r = 0x0B + port / 2, bit = (port & 1) ? 0x80 : 0x800000;
        setReg(l, r, in ? (reg(l, r) | bit) : (reg(l, r) & ~bit));
        setReg(l, 0x94 + port, in ? l.word() : 0x0BADF00D);
    }
    // The registers a test may touch on a chip, as they are now.
    std::map<uint32_t, uint32_t> touched(const loc_id_t& l)
    {
        std::map<uint32_t, uint32_t> out;
        for (uint32_t r : {0x1Fu, 0x20u, 0x30u, 0x44u, 0x92u, 0x11Eu}) out[r] = reg(l, r);
        for (uint32_t r = 0x23; r <= 0x29; ++r) out[r] = reg(l, r);
        return out;
    }
    std::vector<Req> writesTo(const loc_id_t& l)
    {
        std::vector<Req> out;
        for (const Req& r : requests())
            if (r.type == DCA_SWJTAGWRITE && r.loc.uid == l.uid && r.chipmask == (1u << l.chip)) out.push_back(r);
        return out;
    }
    std::string traces() { return diagCaptured(); }

    std::string notary()
    {
        const std::string p = root.at("/var/lumo/log/notary.log");
        return lumotest::fileExists(p) ? lumotest::readFile(p) : "";
    }
    bool pending() { return MSGtbl::msgtbl[OUTPUT_MSGQ].MsgReady(); }

    lumotest::TempRoot root;
    DeviceDB db;
    std::atomic<bool> hold{false};      // requests stay unanswered
    std::atomic<bool> parked{false};    // the responder saw `hold` between requests
    std::atomic<bool> ended{false};     // the dispatcher returned
    std::array<uint8_t, 16> riser{};
    std::atomic<unsigned> slept{0};
    // The request with this number (1 = the first after clearRequests)
    // comes back expired (returncode 2), or, with `foreignAt`, from another
    // console.
    std::atomic<int> expireAt{0};
    std::atomic<int> foreignAt{0};
    // The request with this number reaches the model but its reply never
    // comes back (the exit road drops what is in flight).
    std::atomic<int> dropAt{0};
    // The adapter's answer to a link data verify: its return code in the
    // result bytes, and the reply's returncode (a service processor that
    // refused or failed the verify: MSG_REMOTE_ERR_CSP).
    std::atomic<uint32_t> adapterRc{0};
    std::atomic<int> verifyRc{0};
    // While the self test or the continuity pattern runs on a chip, its
    // SEC register 0x06 counts up (a noisy or broken link).
    std::atomic<bool> noisy{false};

private:
    uint32_t unsetReg(uint32_t addr) const override
    {
        if (addr >= 0x23 && addr <= 0x29) return 0xFFFFFFFF;
        if (addr == 0x1F || addr == 0x24) return 0x0000FFFF;
        if (addr == 0x36) return GOOD_SIG;
        if (addr == 0x44) return 0x03FF0010;
        if (addr == 0x92) return 0x12345678;
        return 0;
    }
    bool holding() override
    {
        if (!hold) return false;
        parked = true;
        return true;
    }
    void written(unsigned cage, unsigned chip, const zrk_register_t& x) override
    {
        if (x.addr == 0x11E && (x.value & 0x00400000) && noisy) setReg(cage, chip, 0x06, reg(cage, chip, 0x06) + 1);
    }
    void answerOther(MSG* m, Req& r) override
    {
        if (auto* ri = dynamic_cast<RiserInventory_MSG*>(m)) {
            std::memcpy(ri->payload + 15, riser.data(), 16);
            ri->hw.length = 31;
        } else if (m->hw.msgtype == CSP_VERIFYLINKDATA) {
            r.payload.assign(m->payload, m->payload + 64);
            wire::put32be(m->payload + 92, adapterRc);
            m->hw.length = 96;
            m->returncode = verifyRc;
        }
    }
    bool deliver(MSG* m, const Req&, int n) override
    {
        if (n == dropAt) return false;
        if (n == expireAt) m->returncode = 2;
        m->hw.ip = n == foreignAt ? TKR_Glob::myip + 1 : TKR_Glob::myip;
        return true;
    }

    std::thread dispatcher;
};

}  // namespace diagrig

#endif
