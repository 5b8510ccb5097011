#ifndef DUMP_CHECK_H
#define DUMP_CHECK_H

// Shared pieces of the dump tests: a table row per dump with the texts that
// must appear in it, in order, and the texts that must not appear at all.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "MSG.h"

namespace dumpcheck {

struct Case {
    const char* name;
    std::function<std::string(void)> dump;
    std::vector<std::string> parts;   // in this order
    std::vector<std::string> absent;
};

inline std::string dumped(const MSG& m)
{
    std::ostringstream os;
    m.dump(os);
    return os.str();
}

inline void check(const std::vector<Case>& table)
{
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        const std::string out = c.dump();
        size_t at = 0;
        for (const std::string& p : c.parts) {
            size_t f = out.find(p, at);
            EXPECT_NE(f, std::string::npos) << "missing " << p << " in\n" << out;
            if (f != std::string::npos) at = f + p.size();
        }
        for (const std::string& a : c.absent) EXPECT_EQ(out.find(a), std::string::npos) << a;
    }
}

}  // namespace dumpcheck

#endif
