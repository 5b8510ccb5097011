#include <cstring>

#include "Scribed.h"

int main(int argc, char** argv)
{
    Scribed scribed;
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], "--make_daemon") == 0) MAKE_DAEMON = true;
    if (MAKE_DAEMON) scribed.DaemonInit();
    scribed.DaemonExit(0, scribed.DaemonMain());
}
