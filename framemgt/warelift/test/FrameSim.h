/*
 * A test builds a FrameSim, writes a DCF and its images with putDcf and put, runs the engine on hs
 * and clock, and then reads the outcome through query and traced. A sleep of the engine becomes a
 * frame advance command to the simulator, so both sides agree on the time. Trace lines arrive
 * through the global frameTraceObserver, so two FrameSims must not be alive together.
 */
#ifndef WARELIFT_TEST_FRAMESIM_H
#define WARELIFT_TEST_FRAMESIM_H

// The engine against palsim in virtual time: palsim in-process with a
// two-sided frame 1 (vports 0x101/0x102), a DCF directory under a private
// root, and a clock whose sleeps move both the engine's and the frame
// model's time instead of waiting.

#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "Dcf.h"
#include "FrameBpc.h"
#include "FrameClock.h"
#include "FrameImages.h"
#include "HwServrComm.h"
#include "LumoPath.h"
#include "TestSupport.h"
#include "UcodeMain.h"
#include "test/SimClient.h"

class VirtualClock : public FrameClock {
public:
    explicit VirtualClock(simtest::SimThread& s) : sim(s) {}
    bool now(timeval& tv) override
    {
        // With ms at 2500 this gives 1000002 seconds and 500000 microseconds.
        tv.tv_sec = 1000000 + ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
        return true;
    }
    void sleepMs(long d) override
    {
        // A zero or negative sleep moves neither side, so time cannot run backwards.
        if (d <= 0) return;
        ms += d;
        sim.cmd("frame advance ms=" + std::to_string(d));
    }
    long ms = 0;

private:
    simtest::SimThread& sim;
};

struct FrameSim {
    lumotest::TempRoot root;
    simtest::SimThread sim;
    // The order of declaration matters: clock keeps a reference to sim, and hs takes the port of a
    // simulator that is already built.
    VirtualClock clock{sim};
    HwServrComm hs{sim.port(), 5000};
    std::mutex traceLock;
    std::vector<std::string> traces;

    // `frus`: framefru lines of frame 1.
    explicit FrameSim(const std::string& frus)
        : FrameSim(Fabric{}, "frame num=1\nbpa vport=0x101 frame=1\nbpa vport=0x102 frame=1\n"
                             "frameside vport=0x101 side=A cages=1\nframeside vport=0x102 side=B cages=1\n" + frus)
    {
    }
    // A whole fabric of its own.
    struct Fabric {};
    FrameSim(Fabric, const std::string& fabric) : sim(fabric)
    {
        mkdir(root.at("/var/lumo/correctiveservice").c_str(), 0755);
        mkdir(lumo::path(Dcf::DCF_DIR_PATH).c_str(), 0755);
        frameTraceObserver = [this](unsigned, int, const std::string& m) {
            std::lock_guard<std::mutex> g(traceLock);
            traces.push_back(m);
        };
    }
    // The observer captured this object, so it is removed before the traces and their lock are
    // destroyed.
    ~FrameSim() { frameTraceObserver = nullptr; }
    void put(const std::string& name, const frameimg::Bytes& b)
    {
        lumotest::writeFile(lumo::path(Dcf::DCF_DIR_PATH + name), std::string(b.begin(), b.end()));
    }
    void putDcf(int version, const std::string& records)
    {
        char head[32];
        snprintf(head, sizeof head, "# %x 20261226\n", unsigned(version));
        lumotest::writeFile(lumo::path(Dcf::DCF_DIR_PATH + Dcf::fileNameOf(version)), head + records);
    }
    bool traced(const std::string& text)
    {
        std::lock_guard<std::mutex> g(traceLock);
        for (const auto& t : traces)
            if (t.find(text) != std::string::npos) return true;
        return false;
    }
    std::string query(int cage, int id)
    {
        return sim.cmd("frame query frame=1 cage=" + std::to_string(cage) + " id=" + std::to_string(id));
    }
};

#endif
