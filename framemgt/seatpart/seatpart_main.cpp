// seatpart: checks and installs the microcode of single FRUs of a frame.
#include <iostream>

#include "HwServrComm.h"
#include "SeatCli.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    return seatpartMain(args, std::cout, [] { return std::make_unique<HwServrComm>(); });
}
