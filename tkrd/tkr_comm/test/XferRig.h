#ifndef XFER_RIG_H
#define XFER_RIG_H

// The set-up the transport tests share: a private LUMO_ROOT for the whole
// test program (the daemon log is opened before main, so the program runs
// itself again under that root), a short request lifetime through
// "kavuconfig.def", a scripted hardware server, and the transmit loop and
// the Input task on threads of their own.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Input_Task.h"
#include "LogFile.h"
#include "MSG.h"
#include "MSGQ.h"
#include "TKR_Comm.h"
#include "TKR_Glob.h"
#include "TestSupport.h"
#include "TransportRig.h"
#include "XferLib.h"
#include "XferPeer.h"

namespace xferrig {

// Lifetime of a request in these tests, in seconds.
constexpr int kLifetime = 2;

inline void removePrivateRoot() {
    if (const char* r = std::getenv("LUMO_ROOT")) {
        std::error_code ec;
        std::filesystem::remove_all(r, ec);
    }
}

// Runs the program again under a fresh root unless it already has one of
// its own; that run removes the root when it ends.
inline bool runUnderPrivateRoot() {
    if (std::getenv("LUMO_XFER_TEST_ROOT") != nullptr) {
        std::atexit(removePrivateRoot);
        return true;
    }
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lumo-xfer-XXXXXX";
    std::vector<char> dir(tmpl.begin(), tmpl.end());
    dir.push_back('\0');
    if (mkdtemp(dir.data()) == nullptr) return false;
    std::string root = dir.data();
    for (const char* d : {"/var/lumo/log", "/opt/lumo/data", "/opt/lumo/bin", "/tmp"})
        std::filesystem::create_directories(root + d);
    std::ofstream(root + "/opt/lumo/data/kavuconfig.def")
        << "# short lifetimes for the tests\nKAVU_APP_TIMEOUT=" << kLifetime
        << "\nCSP_HDWR_BUSY_TIMEOUT=3\n";
    setenv("LUMO_ROOT", root.c_str(), 1);
    setenv("LUMO_XFER_TEST_ROOT", "1", 1);

    std::ifstream cmd("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (size_t p = 0; p < all.size();) {
        size_t e = all.find('\0', p);
        if (e == std::string::npos) e = all.size();
        args.push_back(all.substr(p, e - p));
        p = e + 1;
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    return false;
}

inline std::string logPath() { return TKR_Glob::logfile.fileName(); }

inline std::string logText() {
    {
        Guard g(TKR_Glob::lock);
        TKR_Glob::logfile.flush();
    }
    return lumotest::readFile(logPath());
}

// True once the daemon log holds `text`, within `limit`.
inline bool waitForLog(const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(4000)) {
    return lumotest::waitFor([&] { return logText().find(text) != std::string::npos; }, limit);
}

// A request answered by the peer: its reply bytes.
inline std::vector<uint8_t> answer(const PeerPacket& p, std::vector<uint8_t> payload,
                                   uint8_t major = 0) {
    HW_HDR h = replyHeader(p.hdr);
    if (major != 0) h.major = major;
    return packetBytes(h, payload);
}

// Waits up to `limit` for a message on queue `q` and takes it.
inline MSG* waitTake(int q, std::chrono::milliseconds limit = std::chrono::milliseconds(8000)) {
    MSG* m = nullptr;
    timeval t = {static_cast<long>(limit.count() / 1000),
                 static_cast<long>((limit.count() % 1000) * 1000)};
    if (MSGtbl::msgtbl[q].GetMsg(m, &t) != 0) return nullptr;
    return m;
}

class Fixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool started = false;
        if (!started) {
            TKR_Glob::startup();
            started = true;
        }
    }

    void SetUp() override {
        drainQueues();
        TKR_Glob::setQMV(true);
        setenv("PALUND_PORT", std::to_string(peer.port()).c_str(), 1);
        std::strcpy(TKR_Glob::hostname, "localhost");
    }

    // Connects to the peer, which serves with `h`.
    void connect(XferPeer::Handler h) {
        peer.serve(std::move(h));
        ASSERT_EQ(XferLib::Init(), 0);
        TKR_Glob::myip = 0;
        XferLib::getipaddr();
    }

    void startTransmit() {
        transmit = std::thread([this] { transmitRc = comm.OutputProcess(); });
    }
    void startInput() {
        input = std::thread([this] { inputTask.svc(); });
    }

    // Ends the two threads the way the daemon does: the exit message at the
    // head of OUTPUT_MSGQ, then TK_TKREXIT for the Input task.
    void stopThreads() {
        if (transmit.joinable()) {
            MSG* e = new MSG();
            e->hw.msgtype = TK_TKREXIT;
            MSGtbl::msgtbl[OUTPUT_MSGQ].InsertMsg(e);
            transmit.join();
        }
        if (input.joinable()) {
            MSG* e = new MSG();
            e->hw.msgtype = TK_TKREXIT;
            MSGtbl::msgtbl[INPUT_MSGQ].InsertMsg(e);
            input.join();
        }
    }

    void TearDown() override {
        stopThreads();
        XferLib::Close();
        drainQueues();
    }

    // An ACTIVE BPA vport for `frame`.
    static void bpaUp(unsigned vport, int frame) {
        XferLib::vt.NewBPA(vport);
        XferLib::vt.BPAFrame(vport, frame);
    }
    // An ACTIVE CSP vport for (frame, cage).
    static void cspUp(unsigned vport, int frame, unsigned cage) {
        XferLib::vt.NewCSP(vport);
        XferLib::vt.CSPFrame(vport, frame);
        XferLib::vt.CSPID(vport, cage);
        XferLib::vt.UsePath(vport);
    }

    XferPeer peer;
    TKR_Comm comm;
    Input_Task inputTask;
    std::thread transmit, input;
    int transmitRc = -99;
};

}  // namespace xferrig

#endif
