/*
 * Starts the scribed daemon: the one accepted argument only sets MAKE_DAEMON, so DaemonInit runs
 * after parsing and before DaemonMain, whose result goes to DaemonExit.
 */
#include <cstdio>
#include <cstring>

#include "Scribed.h"

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--make_daemon") == 0) {
            MAKE_DAEMON = true;
        } else {
            std::fprintf(stderr, "scribed: unknown argument '%s'\nusage: scribed [--make_daemon]\n", argv[i]);
            return 1;
        }
    }
    Scribed scribed;
    if (MAKE_DAEMON) scribed.DaemonInit();
    scribed.DaemonExit(0, scribed.DaemonMain());
}
