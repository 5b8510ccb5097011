/*
 * Turns the command lines of the two starters into the argument vector of the script to run. Both
 * parsers reset getopt, walk the options and build a vector whose first element is the script
 * path. Nothing is executed here; the vectors go to runAsSuperUser, which treats an empty one as
 * nothing to run.
 */
#include "CommandOptions.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LumoPath.h"

namespace {

// A whole decimal number, or -1.
int number(const char* text)
{
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    // Rejects empty text, trailing characters ("2x") and negatives. The upper bound also catches
    // strtol's overflow result and keeps the cast to int exact.
    if (end == text || *end != '\0' || n < 0 || n > 1000000)
        return -1;
    return static_cast<int>(n);
}

// getopt keeps its state in globals; start afresh for every parse.
void resetGetopt()
{
    // In glibc, 0 rather than 1 makes getopt also drop its position inside a bundled argument.
    optind = 0;
    opterr = 0;
}

}  // namespace

int planesetCommand(int argc, char** argv, std::vector<std::string>& cmd)
{
    const std::string script = lumo::path("/opt/lumo/bin/planeset.perl");
    int planes = -1;
    std::string topology;
    bool query = false, help = false;

    resetGetopt();
    int c;
    while ((c = getopt(argc, argv, "n:p:t:qh")) != -1) {
        switch (c) {
        case 'n':
            break;  // the script always gets network 1
        case 'p':
            planes = number(optarg);
            break;
        case 't':
            topology = optarg;
            break;
        case 'q':
            query = true;
            break;
        case 'h':
            help = true;
            break;
        default:
            std::fputs("Invalid Parameters\n", stderr);
            help = true;
            break;
        }
    }

    // Tested after the whole loop, so "-x -q" prints the message for -x and still runs the query.
    if (query) {
        cmd = {script, "-q"};
        return 0;
    }
    if (help) {
        cmd = {script, "-h"};
        return 0;
    }
    // A missing or unreadable -p leaves planes at -1 and a missing -t leaves topology empty, so
    // both end here too.
    if ((planes != 1 && planes != 2) || topology.size() < 9 || topology.size() > 11) {
        std::fputs("Invalid Values for Parameters\n", stderr);
        return 2;
    }
    cmd = {script, "-n", "1", "-p", std::to_string(planes), "-t", topology};
    return 0;
}

std::vector<std::string> rolepickCommand(int argc, char** argv)
{
    const std::string script = lumo::path("/opt/lumo/bin/rolepick.bash");
    if (argc < 2) {
        std::fputs("Invalid Command Line Option\n", stderr);
        return {script, "-h"};
    }
    std::vector<std::string> cmd;
    resetGetopt();
    int c;
    while ((c = getopt(argc, argv, "qacdrvh-")) != -1) {
        switch (c) {
        case 'a':
        case 'c':
        case 'd':
        case 'q':
        case 'r':
        case 'v': {
            const char flag[] = {'-', static_cast<char>(c), '\0'};
            // Assignment replaces any earlier choice: "-a -c" runs the script with -c only.
            cmd = {script, flag};
            break;
        }
        case 'h':
            return {script, "-h"};
        case '-':
            break;
        default:
            std::fputs("Invalid Option\n", stderr);
            return {script, "-h"};
        }
    }
    return cmd;
}
