#ifndef SIM_RIG_H
#define SIM_RIG_H

// The transport rig with palsim run in this process: a free port, no
// control port, no log, served on a thread of its own, and the daemon's
// transport pointed at it.

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "PalSim.h"
#include "XferRig.h"

namespace xferrig {

class SimFixture : public Fixture {
protected:
    // Call through ASSERT_NO_FATAL_FAILURE: a simulator that does not start
    // ends the set-up.
    void startSim(const std::string& fabric)
    {
        palsim::Options o;
        o.port = 0;
        o.controlPort = -1;
        o.log = [](const std::string&) {};
        sim = std::make_unique<palsim::PalSim>(palsim::Fabric::parse(fabric), o);
        ASSERT_TRUE(sim->start());
        simThread = std::thread([this] { sim->run(); });
        setenv("PALUND_PORT", std::to_string(sim->port()).c_str(), 1);
        ASSERT_EQ(XferLib::Init(), 0);
        TKR_Glob::myip = 0;
        XferLib::getipaddr();
    }

    // Stops the daemon's threads and the transport, then the simulator.
    void stopSim()
    {
        stopThreads();
        XferLib::Close();
        if (sim) {
            sim->stop();
            simThread.join();
        }
        drainQueues();
    }

    std::unique_ptr<palsim::PalSim> sim;
    std::thread simThread;
};

}  // namespace xferrig

#endif
