#include <iostream>

#include "Glowset.h"
#include "LedCmd.h"

// Queries and sets the system-attention and identify LEDs of a frame's
// cage. Exit status: the LED command's result (255 for -1, a failure in
// the command, which includes an unreachable hardware server), 2 with too
// few arguments, 255 for every refused command line.
int main(int argc, char** argv)
{
    try {
        LedCmd led;
        return glowsetMain(argc, argv, led, std::cout);
    } catch (int e) {
        std::cerr << "glowset: the LED commands could not start (error " << e << ")\n";
        return 255;
    }
}
