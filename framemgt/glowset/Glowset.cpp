/*
 * Turns a command line into one call on a LedCmd and hands its result back as the exit status.
 * glowsetMain drives the steps: glowsetOptions fills a GlowsetArgs, glowsetRowMet compares it with
 * the command's row in COMMANDS, and a switch makes the call. The row index is what links the
 * three. A refused line prints the usage text and stops before any LED call.
 */
#include "Glowset.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "LedCmd.h"

namespace {

enum Need { NOT_ALLOWED, REQUIRED };

struct Row {
    const char* name;
    Need state, ring, loc;
};

// The order matters: glowsetMain's case labels are the row indexes, so a row moved or inserted
// here needs the switch changed with it. No name is the start of another, which the prefix match
// in glowsetOptions relies on.
const Row COMMANDS[] = {
    {"IsSystemAttentionSupported", NOT_ALLOWED, NOT_ALLOWED, NOT_ALLOWED},
    {"GetSystemAttentionList", NOT_ALLOWED, NOT_ALLOWED, NOT_ALLOWED},
    {"SetSystemAttentionState", REQUIRED, NOT_ALLOWED, NOT_ALLOWED},
    {"GetSystemAttentionState", NOT_ALLOWED, NOT_ALLOWED, NOT_ALLOWED},
    {"IsIdentifySupported", NOT_ALLOWED, NOT_ALLOWED, NOT_ALLOWED},
    {"GetIdentifyList", NOT_ALLOWED, REQUIRED, NOT_ALLOWED},
    {"SetIdentifyState", REQUIRED, NOT_ALLOWED, REQUIRED},
    {"GetIdentifyState", NOT_ALLOWED, NOT_ALLOWED, REQUIRED},
};
constexpr int NCOMMANDS = sizeof COMMANDS / sizeof COMMANDS[0];
constexpr std::size_t MAX_LOC_CODE = 30;
constexpr int REFUSED = 255;   // -1: every refusal of the command line

int optionError(std::ostream& out, const char* message)
{
    if (message != nullptr)
        out << message << "\n";
    usage(out);
    return REFUSED;
}

// There is no optional state: a value is either demanded or refused, so NOT_ALLOWED fails as soon
// as one was given.
bool meets(Need need, bool given) { return need == REQUIRED ? given : !given; }

}  // namespace

void usage(std::ostream& out)
{
    out << "\n"
        << "glowset will be used to call the LED commands\n"
        << "\n"
        << "glowset -C <led command name>\n"
        << "\t-p <port number>\n"
        << "\t-c <cage number>\n"
        << "\toptional flags {\n"
        << "\t\t-S <state>\n"
        << "\t\t-R <ring select>\n"
        << "\t\t-L <location code> }\n"
        << "\n"
        << "Possible Values\n"
        << "-C <led command name>\n";
    for (const Row& r : COMMANDS)
        out << "\t" << r.name << "\n";
    out << "\n"
        << "-S <state>\n"
        << "\t0==off; 1==on\n"
        << "\n"
        << "-R <ring select>\n"
        << "\n"
        << "\t1,2,3, or 4\n"
        << "\n"
        << "-L <location code>\n"
        << "\tThe U<MTMS> portion of the location code is omitted on inputs and outputs to this command.\n"
        << "-h   usage info \n"
        << "\n"
        << "Output format:\n"
        << "output is separated by a colon\n"
        << "<return code>:<return data from DCA>\n"
        << "\n"
        << "Return codes:\n"
        << "\t-1 == failure in command\n"
        << "\n";
    out.flush();
}

int glowsetOptions(int argc, char** argv, GlowsetArgs& a, std::ostream& out)
{
    optind = 0;  // full reset of getopt's state
    opterr = 0;  // our own texts only
    int c;
    while ((c = getopt(argc, argv, "C:p:c:S:R:L:h")) != -1) {
        switch (c) {
        case 'C': {
            // Cleared first because the loop runs only while no row is found; a second -C would
            // otherwise keep the first one's row.
            a.command = -1;
            for (int i = 0; i < NCOMMANDS && a.command < 0; ++i)
                if (std::strncmp(optarg, COMMANDS[i].name, std::strlen(COMMANDS[i].name)) == 0)
                    a.command = i;
            if (a.command < 0)
                return optionError(out, "Invalid Command, please try again with a supported LED command");
            break;
        }
        case 'p':
        {
            // A leading minus would wrap around in strtoul: it counts as no
            // port. Anything after the digits is ignored ("5-" is port 5),
            // but a hexadecimal "0x..." would silently read as 0.
            const char* p = optarg;
            while (std::isspace(static_cast<unsigned char>(*p))) ++p;
            char* end = nullptr;
            // With a minus strtoul is skipped and end stays null, so the test below looks at the
            // sign before it reads *end. "0x1f" stops at the x with value 0 and is refused; "-3"
            // becomes 0 and gets the no-port message.
            a.port = *p == '-' ? 0 : std::strtoul(p, &end, 10);
            if (*p != '-' && (end == p || *end == 'x' || *end == 'X'))
                return optionError(out, "Invalid port number, please give the port in decimal");
        }
            if (a.port == 0)
                return optionError(out, "No port specified, please provide a port next time");
            break;
        case 'c':
            a.cage = std::atoi(optarg);
            if (a.cage < 0)
                return optionError(out, "Negative cage number, please try again with a supported LED command");
            if (a.cage > 37)
                return optionError(out, "Cage number given excceds the max allowed");
            break;
        // The words match by their start, so "offline" gives 0, whereas the digits must stand
        // alone: "10" is refused.
        case 'S':
            // The words, or the numbers the usage text shows.
            if (std::strncmp(optarg, "on", 2) == 0 || std::strcmp(optarg, "1") == 0)
                a.state = 1;
            else if (std::strncmp(optarg, "off", 3) == 0 || std::strcmp(optarg, "0") == 0)
                a.state = 0;
            else
                return optionError(out, "state specified but invalid type");
            break;
        case 'R':
            a.ring = std::atoi(optarg);
            break;
        case 'L':
            a.loc_code = std::string(optarg).substr(0, MAX_LOC_CODE);
            break;
        default:  // -h, an unknown option, a missing argument
            return optionError(out, nullptr);
        }
    }
    return 0;
}

bool glowsetRowMet(const GlowsetArgs& a, std::ostream& out)
{
    // Needs a valid a.command: glowsetMain rejects -1 before it calls this, since -1 would index
    // before the table.
    const Row& r = COMMANDS[a.command];
    // The start values mean "not given". SetIdentifyState with -S on but no -L passes on state and
    // ring, then fails on loc_code, still "%".
    if (meets(r.state, a.state != -1) && meets(r.ring, a.ring != -1) &&
        meets(r.loc, a.loc_code != "%"))
        return true;
    bool anyRequired = r.state == REQUIRED || r.ring == REQUIRED || r.loc == REQUIRED;
    out << (anyRequired ? "Ring, State, and/or Location Code do not go with this command or not specified"
                        : "Ring, State, and/or Location Code do not go with this command")
        << "\n";
    usage(out);
    return false;
}

int glowsetMain(int argc, char** argv, LedCmd& led, std::ostream& out)
{
    // The shortest useful line is -C and a name. A lone -h also ends here, so its status is 2, not
    // 255.
    if (argc < 3) {
        usage(out);
        return 2;
    }
    GlowsetArgs a;
    if (glowsetOptions(argc, argv, a, out) != 0)
        return REFUSED;
    if (a.command < 0)
        return optionError(out, "No LED command given, please name one with -C");
    if (!glowsetRowMet(a, out))
        return REFUSED;
    int prc = 0;
    // The labels are indexes into COMMANDS. A row without a case would leave prc at 0 and look
    // like success.
    switch (a.command) {
    case 0: prc = led.IsSystemAttentionSupported(a.port, a.cage); break;
    case 1: prc = led.GetSystemAttentionList(a.port, a.cage); break;
    case 2: prc = led.SetSystemAttentionState(a.port, a.cage, a.state); break;
    case 3: prc = led.GetSystemAttentionState(a.port, a.cage); break;
    case 4: prc = led.IsIdentifySupported(a.port, a.cage); break;
    case 5: prc = led.GetIdentifyList(a.port, a.cage, a.ring); break;
    case 6: prc = led.SetIdentifyState(a.port, a.cage, a.loc_code, a.state); break;
    case 7: prc = led.GetIdentifyState(a.port, a.cage, a.loc_code); break;
    }
    return prc;
}
