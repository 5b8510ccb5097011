#include "CommandOptions.h"
#include "ScriptStarter.h"

// Sets the switch network's logical topology through the console script.
// Exit status: the script's own, 127 when it could not be started, 2 for
// bad values, 1 when the super-user identity could not be taken or given
// back.
int main(int argc, char** argv)
{
    std::vector<std::string> cmd;
    int rc = planesetCommand(argc, argv, cmd);
    if (rc != 0)
        return rc;
    return runAsSuperUser("planeset", cmd);
}
