#ifndef GLOWSET_H
#define GLOWSET_H

#include <ostream>
#include <string>

class LedCmd;

// The values glowset reads from its command line, with their start values.
struct GlowsetArgs {
    int command = -1;          // index in the command table, -1 none
    unsigned long port = 0;    // -p
    int cage = -1;             // -c
    int state = -1;            // -S: 1 on, 0 off, -1 not given
    int ring = -1;             // -R, -1 not given
    std::string loc_code = "%";  // -L, "%" not given
};

// The usage text.
void usage(std::ostream& out);

// Reads the options "C:p:c:S:R:L:h" into `a`. 0, or 255 after an option
// error, -h, an unknown option or a missing argument (the message, if any,
// and the usage text are printed on `out`).
int glowsetOptions(int argc, char** argv, GlowsetArgs& a, std::ostream& out);

// Whether the options given suit the command's row (required and not
// allowed -S, -R, -L); when not, the message and the usage are printed.
bool glowsetRowMet(const GlowsetArgs& a, std::ostream& out);

// The whole program once the LED object exists: the exit status (the LED
// call's result, 2 with fewer than three arguments, 255 after an option
// error, 0 when nothing was called).
int glowsetMain(int argc, char** argv, LedCmd& led, std::ostream& out);

#endif
