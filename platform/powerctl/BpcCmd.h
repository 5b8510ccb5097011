#ifndef BPCCMD_H
#define BPCCMD_H

#include <memory>
#include <string>

class HwServrComm;

// Commands to a frame's bulk power controller, through the hardware server
// on this host. The constructor connects and throws the client's int when
// it cannot. One thread.
class BpcCmd {
public:
    BpcCmd();
    ~BpcCmd();
    BpcCmd(const BpcCmd&) = delete;
    BpcCmd& operator=(const BpcCmd&) = delete;

    // The frame's type-model (characters 0-7) and serial (9-15), 16
    // characters, from the BPC's cage list. 0, or the client's or the BPC's
    // non-zero result with `mtms` left empty.
    int getBpaMtms(unsigned long vport, std::string& mtms);

private:
    std::unique_ptr<HwServrComm> hs;
};

#endif
