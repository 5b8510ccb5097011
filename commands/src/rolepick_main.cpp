#include "CommandOptions.h"
#include "ScriptStarter.h"

// Controls the network manager through the console script. Exit status: the
// script's own (0 when nothing was selected), 127 when it could not be
// started, 1 when the super-user identity could not be taken or given back.
int main(int argc, char** argv)
{
    return runAsSuperUser("rolepick", rolepickCommand(argc, argv));
}
