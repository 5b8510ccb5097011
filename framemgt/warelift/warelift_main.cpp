// warelift: lists frames and their microcode levels, installs frame microcode.
#include <iostream>

#include "UCode.h"
#include "WareliftCli.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    return wareliftMain(args, std::cout, [] { return std::make_unique<UCode>(); }) & 0xff;
}
