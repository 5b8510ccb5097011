#ifndef PKTTBL_RIG_H
#define PKTTBL_RIG_H

// The set-up of the script-interpreter tests: a private working directory
// for "tkrtest.*", a one-second reply wait, a stand-in for the transport on
// its own thread that takes each request off OUTPUT_MSGQ, records it, lets
// the test shape the reply and hands it back to the requester's queue, and
// a stand-in for the INIT task on another thread that runs the work sent to
// it (InitWork), drops the replies of its requests and, when `initBusy` is
// set, keeps using the INIT task's packet library as INIT does.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MSG.h"
#include "InitCecDumps.h"
#include "InitGlobals.h"
#include "MSGQ.h"
#include "PktTbl.h"
#include "TKR_Glob.h"
#include "TestSupport.h"
#include "TransportRig.h"

namespace pkttblrig {

constexpr uint32_t OWN_IP = 0x0A000001;

// A request as it left for the hardware server.
struct Sent {
    uint8_t type = 0;
    uint8_t id = 0;
    HW_HDR hw{};
    std::vector<uint8_t> payload;
};

inline loc_id_t at(unsigned frame, unsigned cage, unsigned chip = 0) {
    loc_id_t l;
    l.frame = frame;
    l.uid = cage;
    l.chip = chip;
    return l;
}

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        drainQueues();
        TKR_Glob::myip = OWN_IP;
        TKR_Glob::setQMV(true);
        char buf[4096];
        cwd = getcwd(buf, sizeof buf) ? buf : "/";
        ASSERT_EQ(chdir(root.dir().c_str()), 0);
        PktTbl::replyWait = 1;
        PktTbl::loops = 1;
        PktTbl::frame = 0;
        PktTbl::cage = 0;
        PktTbl::testloc = loc_id_t();
        responder = std::thread([this] { serve(); });
        initTask = std::thread([this] { serveInit(); });
    }
    void TearDown() override {
        stop = true;
        responder.join();
        initTask.join();
        drainQueues();
        if (chdir(cwd.c_str()) != 0) ADD_FAILURE() << "chdir back";
        TKR_Glob::setQMV(false);
        TKR_Glob::myip = 0;
    }

    // Runs `script` once; the lines of "tkrtest.out".
    std::vector<std::string> run(const std::string& script) {
        lumotest::writeFile(file("tkrtest.in"), script);
        PktTbl t;
        t.RunTest();
        return lumotest::readLines(file("tkrtest.out"));
    }
    // The lines of one script line's output, between its "Operation:" line
    // and its dash line (both excluded).
    static std::vector<std::string> body(const std::vector<std::string>& out, size_t nth = 0) {
        std::vector<std::string> b;
        size_t seen = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i].rfind("Operation: ", 0) != 0) continue;
            if (seen++ != nth) continue;
            for (size_t k = i + 1; k < out.size() && out[k] != dashes(); ++k) b.push_back(out[k]);
            break;
        }
        return b;
    }
    // The first `n` lines of `b` and its last one: a command's own lines
    // around the reply's dump.
    static std::vector<std::string> around(const std::vector<std::string>& b, size_t n) {
        if (b.size() <= n) return b;
        std::vector<std::string> r(b.begin(), b.begin() + long(n));
        r.push_back(b.back());
        return r;
    }
    static const std::string& dashes() {
        static const std::string d(74, '-');
        return d;
    }
    static bool has(const std::vector<std::string>& lines, const std::string& l) {
        for (const auto& x : lines)
            if (x == l) return true;
        return false;
    }
    // A file of the working directory.
    std::string file(const std::string& name) const { return root.dir() + "/" + name; }
    std::vector<Sent> sentRequests() {
        std::lock_guard<std::mutex> g(mu);
        return sent;
    }
    int exits() { return exitCount; }

    // Shapes the reply to a request; false: the request goes unanswered.
    std::function<bool(MSG&)> answer;
    // The INIT stand-in queues through the INIT task's packet library
    // between messages, as the INIT loop does.
    std::atomic<bool> initBusy{false};
    // The INIT stand-in takes no message while set.
    std::atomic<bool> initHeld{false};
    lumotest::TempRoot root;

private:
    void serve() {
        while (!stop) {
            MSG* m = nullptr;
            timeval tv = {0, 20000};
            if (MSGtbl::msgtbl[OUTPUT_MSGQ].GetMsg(m, &tv) != 0) continue;
            if (m->hw.msgtype == TK_TKREXIT) {
                ++exitCount;
                delete m;
                continue;
            }
            Sent s;
            s.type = m->hw.msgtype;
            s.id = m->hw.id;
            s.hw = m->hw;
            s.payload.assign(m->payload, m->payload + m->hw.length);
            {
                std::lock_guard<std::mutex> g(mu);
                sent.push_back(s);
            }
            if (answer && !answer(*m)) {
                delete m;
                continue;
            }
            MSGtbl::msgtbl[m->hw.id < NUM_MSGQS ? int(m->hw.id) : int(SYS_MSGQ)].PutMsg(m);
        }
    }

    void serveInit() {
        while (!stop) {
            MSG* m = nullptr;
            timeval tv = {0, 1000};
            if (initHeld) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (MSGtbl::msgtbl[INIT_MSGQ].GetMsg(m, &tv) == 0) {
                if (auto* w = dynamic_cast<InitWork*>(m))
                    runInitWork(w);
                else
                    delete m;
            }
            if (initBusy) pkt.QueueRequests(0);
        }
    }

    std::string cwd;
    std::thread responder;
    std::thread initTask;
    std::atomic<bool> stop{false};
    std::atomic<int> exitCount{0};
    std::mutex mu;
    std::vector<Sent> sent;
};

}  // namespace pkttblrig

#endif
