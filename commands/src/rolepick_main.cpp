#include "CommandOptions.h"
#include "ScriptStarter.h"

// Controls the network manager through the console script. Exit status: 0
// once the script has run (or nothing was selected), 1 when the super-user
// identity could not be taken or given back.
int main(int argc, char** argv)
{
    return runAsSuperUser("rolepick", rolepickCommand(argc, argv));
}
