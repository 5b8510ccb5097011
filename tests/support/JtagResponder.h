#ifndef LUMO_JTAG_RESPONDER_H
#define LUMO_JTAG_RESPONDER_H

// The hardware server's side of a unit-test bench (header only: users see
// the message classes through their own targets). A thread takes each
// request off the OUTPUT queue, answers switch-chip JTAG reads and writes
// from a register model kept per (cage, chip, address), records every
// request and puts the answer back on the requester's queue. A rig derives
// from it and widens the hooks for the other requests it serves.

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "DCA_MSGs.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "TestLoc.h"

namespace lumotest {

// One request as the responder saw it.
struct JtagReq {
    uint8_t type = 0;
    loc_id_t loc;
    uint8_t chipmask = 0;
    std::vector<zrk_register_t> regs;   // writes: the records; reads: {addr, 0}
    std::vector<uint8_t> payload;       // requests a rig copies whole
    uint16_t seq = 0;                   // acknowledgements
};

// A switch chip on network 1.
inline loc_id_t netChipLoc(unsigned chip, unsigned cage = 1)
{
    loc_id_t l = testLoc(1, cage, chip, NSB);
    l.network = 1;
    return l;
}

class JtagResponder {
public:
    virtual ~JtagResponder() { stopResponder(); }

    // Register model.
    uint32_t reg(unsigned cage, unsigned chip, uint32_t addr)
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = regs.find(key(cage, chip, addr));
        return it != regs.end() ? it->second : unsetReg(addr);
    }
    void setReg(unsigned cage, unsigned chip, uint32_t addr, uint32_t v)
    {
        std::lock_guard<std::mutex> g(lock);
        regs[key(cage, chip, addr)] = v;
    }
    void clearRegs()
    {
        std::lock_guard<std::mutex> g(lock);
        regs.clear();
    }
    std::vector<JtagReq> requests()
    {
        std::lock_guard<std::mutex> g(lock);
        return log;
    }
    // Forgets the requests seen; the next one is number 1 again.
    void clearRequests()
    {
        std::lock_guard<std::mutex> g(lock);
        log.clear();
        served = 0;
    }

protected:
    void startResponder()
    {
        running = true;
        responder = std::thread([this] { respond(); });
    }
    void stopResponder()
    {
        running = false;
        if (responder.joinable()) responder.join();
    }

    // A register nobody has written yet: enables 0x23-0x29 all ones.
    virtual uint32_t unsetReg(uint32_t addr) const { return addr >= 0x23 && addr <= 0x29 ? 0xFFFFFFFF : 0; }
    // Requests stay on the queue while this holds.
    virtual bool holding() { return false; }
    // After a JTAG write record has reached the model.
    virtual void written(unsigned /*cage*/, unsigned /*chip*/, const zrk_register_t& /*x*/) {}
    // A request that is not a JTAG read or write: answer it in place.
    virtual void answerOther(MSG* /*m*/, JtagReq& /*r*/) {}
    // The answer to request number `n` (since clearRequests), once recorded:
    // false drops it unanswered.
    virtual bool deliver(MSG* /*m*/, const JtagReq& /*r*/, int /*n*/) { return true; }

    // Guards the model, the record and what a rig keeps beside them.
    std::mutex lock;

private:
    static std::array<uint32_t, 3> key(unsigned cage, unsigned chip, uint32_t addr) { return {cage, chip, addr}; }

    void respond()
    {
        while (running) {
            MSG* m = nullptr;
            timeval t{0, 20000};
            if (holding()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            if (MSGtbl::msgtbl[OUTPUT_MSGQ].GetMsg(m, &t) != 0 || m == nullptr) continue;
            JtagReq r;
            r.type = m->hw.msgtype;
            r.loc = m->hw.loc;
            if (auto* rd = dynamic_cast<SwJtagRead_MSG*>(m)) {
                r.chipmask = rd->dca.chipmask;
                for (unsigned c = 0; c < 8; ++c)
                    if (r.chipmask & (1u << c)) {
                        for (auto& x : rd->regvals[c]) r.regs.emplace_back(x.addr, 0);
                        break;
                    }
                fillRead(rd);
            } else if (auto* wr = dynamic_cast<SwJtagWrite_MSG*>(m)) {
                r.chipmask = wr->dca.chipmask;
                for (unsigned c = 0; c < 8; ++c)
                    if (r.chipmask & (1u << c)) {
                        r.regs = wr->regvals[c];
                        for (auto& x : wr->regvals[c]) {
                            setReg(m->hw.loc.uid, c, x.addr, x.value);
                            written(m->hw.loc.uid, c, x);
                        }
                        break;
                    }
            } else {
                answerOther(m, r);
            }
            int n;
            {
                std::lock_guard<std::mutex> g(lock);
                log.push_back(r);
                n = ++served;
            }
            if (!deliver(m, r, n)) {
                delete m;
                continue;
            }
            MSGtbl::msgtbl[m->hw.id].PutMsg(m);
        }
    }

    void fillRead(SwJtagRead_MSG* rd)
    {
        const unsigned n = rd->dca.regcnt;
        size_t pos = 15 + 2 * size_t(n);
        for (unsigned i = 0; i < n; ++i)
            for (unsigned c = 0; c < 8; ++c) {
                if ((rd->dca.chipmask & (1u << c)) == 0) continue;
                uint32_t addr = wire::get16be(rd->payload + 15 + 2 * i);
                wire::put32be(rd->payload + pos, reg(rd->hw.loc.uid, c, addr));
                pos += 4;
            }
        rd->hw.length = uint16_t(pos);
    }

    std::map<std::array<uint32_t, 3>, uint32_t> regs;
    std::vector<JtagReq> log;
    int served = 0;
    std::atomic<bool> running{false};
    std::thread responder;
};

}  // namespace lumotest

#endif
