#ifndef WARELIFTCLI_H
#define WARELIFTCLI_H

// The warelift command line: argument rules, help texts, the marker line of
// the engineering commands, answers and exit status. `makeUCode` stands for
// the UCode constructor (tests give one on their own client).

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class UCode;

using UCodeMaker = std::function<std::unique_ptr<UCode>()>;

// `args` as argv (args[0] the invocation name). Returns the exit status.
int wareliftMain(const std::vector<std::string>& args, std::ostream& out, const UCodeMaker& makeUCode);
void printUsage(std::ostream& out, const std::string& word);

// The official name of "localhost", or "failed retriving".
std::string officialLocalhostName();
// A hexadecimal number with or without "0x" that fits 32 bits.
bool parseHex32(const std::string& s, uint32_t& v);

#endif
