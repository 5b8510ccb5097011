// VPD tables with any content: the first byte picks the table, the rest is
// its file. Every query and the table print run over it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <list>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "vpdDB.h"

namespace {

// mkdtemp replaces the six X characters in place, so this must be a writable array; removeRoot
// later reads the finished name from it.
char rootDir[] = "/tmp/vpdfuzz-XXXXXX";

void removeRoot() { std::filesystem::remove_all(rootDir); }

std::string makeRoot()
{
    std::string root = mkdtemp(rootDir);
    std::atexit(removeRoot);
    // Parents come first because mkdir creates one level at a time.
    for (const char* d : {"/opt", "/opt/lumo", "/opt/lumo/data"})
        mkdir((root + d).c_str(), 0755);
    setenv("LUMO_ROOT", root.c_str(), 1);
    return root;
}

void writeTable(const std::string& path, const uint8_t* data, size_t size)
{
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the caller opens a store.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Being static, the root is made on the first input only and later inputs reuse it.
    static const std::string root = makeRoot();
    if (size < 1)
        return 0;
    const char* names[] = {"/opt/lumo/data/sma_vpd.db", "/opt/lumo/data/bpa_vpd.db",
                           "/opt/lumo/data/chassis_vpd.db"};
    // A first byte of 7 gives 7 % 3 = 1, so the bpa table gets the remaining size - 1 bytes. The
    // other two are truncated to nothing, so no content survives from an earlier input.
    for (int i = 0; i < 3; ++i)
        writeTable(root + names[i], data + 1, i == data[0] % 3 ? size - 1 : 0);

    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    try {
        vpdDB db(1);
        std::list<loc_id_t> cecs;
        std::list<mtms> m;
        std::list<smaVPD> s;
        std::list<bpaVPD> b;
        std::list<chassisVPD> c;
        bpaVPD bo;
        chassisVPD co;
        db.getCECmtms(cecs, m);
        db.getSMAvpd(1, 1, 1, s);
        db.getBPAvpdNW(0, b);
        db.getBPAvpd(1, 255, bo);
        db.getBPAvpd(mtms(), bo);
        db.getSwitchvpd(1, 1, co);
        db.getSwitchvpd(1, c);
        db.getSwitchvpdNW(0, c);
        db.getSwitchvpd(mtms(), co);
        db.getSwitchmtms(1, m);
        for (table_t t : {SMA_TABLE, CHASSIS_TABLE, BPA_TABLE})
            db.showVPD(t);
        for (const chassisVPD& r : c)
            sink << r;
    } catch (int) {
    }
    // Must come before sink is destroyed, or std::cout would keep a dangling buffer.
    std::cout.rdbuf(old);
    return 0;
}
