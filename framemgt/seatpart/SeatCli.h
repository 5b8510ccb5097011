#ifndef SEATCLI_H
#define SEATCLI_H

// The seatpart command line: its words, the one action they choose, and
// the answers. `makeHws` stands for the HwServrComm constructor (tests give
// one of their own); it may throw an int.

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "FrameClock.h"

class HwServrComm;

using HwsMaker = std::function<std::unique_ptr<HwServrComm>()>;

// `args` as argv. Returns the exit status: 1 when a check or an install
// failed, 0 otherwise.
int seatpartMain(const std::vector<std::string>& args, std::ostream& out, const HwsMaker& makeHws,
                 FrameClock& clock = FrameClock::real());
void printSeatUsage(std::ostream& out);
void printInstallInstructions(std::ostream& out);

#endif
