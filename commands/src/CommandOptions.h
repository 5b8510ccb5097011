#ifndef COMMAND_OPTIONS_H
#define COMMAND_OPTIONS_H

#include <string>
#include <vector>

// Option reading of the two console script starters. Each gives the
// argument vector of the script to run (argv[0] is the script's path);
// messages go to standard error in the programs' own words.

// planeset "n:p:t:qh": 0 with `cmd` filled, or 2 after "Invalid Values for
// Parameters" (nothing is to run). -q wins over -h, -h over the values; an
// unknown option counts as -h. The script always gets network 1; the
// topology is passed as one argument.
int planesetCommand(int argc, char** argv, std::vector<std::string>& cmd);

// rolepick "qacdrvh-": the selected command, empty when none was selected.
std::vector<std::string> rolepickCommand(int argc, char** argv);

#endif
