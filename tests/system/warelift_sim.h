/*
 * Runs command-line tools against a simulated frame and hands tests their exit status and printed
 * text. Constructing a PalsimFrame writes the image set, prepares the fabric text and starts
 * palsim, returning only once the simulator has announced its two port numbers. One port is passed
 * to each tool through PALUND_PORT; the other takes control lines, with which a test reads or
 * changes the simulator's state. All runs on one PalsimFrame share that simulator and root, so
 * what one command changes, the next one sees.
 */
#ifndef WARELIFT_SIM_H
#define WARELIFT_SIM_H

// warelift and seatpart against the palsim program with a frame fabric of
// sim/fabrics, a DCF 0x2533 and its images under a private root.

#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FrameImages.h"
#include "TestSupport.h"

namespace waresys {

// Holds standard output only: what the tool wrote to standard error is not kept.
struct ToolRun {
    int status;
    std::string out;
};

struct PalsimFrame {
    // Declared before sim because members are destroyed in reverse order: the Process goes first,
    // then the root holding the files it was given. The same happens when the constructor throws
    // after starting palsim.
    lumotest::TempRoot root;
    std::unique_ptr<lumotest::Process> sim;
    int port = 0;
    int control = 0;
    std::string dcfDir;

    // `edit`: texts of the fabric file replaced before palsim reads it.
    explicit PalsimFrame(const std::string& fabric, const std::map<std::string, std::string>& edit = {})
    {
        dcfDir = root.at("/var/lumo/correctiveservice/frame/");
        // mkdir makes one level at a time, so the parent has to come before dcfDir.
        mkdir(root.at("/var/lumo/correctiveservice").c_str(), 0755);
        mkdir(dcfDir.c_str(), 0755);
        using frameimg::dcfRecord;
        // Each record pairs a FRU type with an image and its level. Only type 0xf6 is at 0x2533,
        // so a test can tell the bundle's version from the level of a single FRU.
        lumotest::writeFile(dcfDir + "dcf.2533", "# 2533 20261226\n" + dcfRecord(0xf6, "bpc.img", 0x2533, 1) +
                                                     dcfRecord(0xfd, "bpr.img", 0x1234, 1) +
                                                     dcfRecord(0x53, "mdabr.img", 0x1234, 1) +
                                                     dcfRecord(0x46, "dca.img", 0x1234, 1) +
                                                     dcfRecord(0x54, "mda.img", 0x1234, 1));
        // The levels here must match those in the records above, image by image.
        for (auto& im : std::map<std::string, unsigned>{
                 {"bpc.img", 0x2533}, {"bpr.img", 0x1234}, {"mdabr.img", 0x1234}, {"dca.img", 0x1234}, {"mda.img", 0x1234}}) {
            frameimg::Bytes b = frameimg::packetImage(im.second, 1, 600);
            lumotest::writeFile(dcfDir + im.first, std::string(b.begin(), b.end()));
        }
        std::string fab = root.at("/tmp/frame.fab");
        std::string text = lumotest::readFile(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/" + fabric);
        for (const auto& e : edit) {
            // Only the first match is replaced, and edits apply in key order to the text as
            // already changed. A missing text throws, so a changed fabric file cannot quietly turn
            // an edit into nothing.
            size_t at = text.find(e.first);
            if (at == std::string::npos) throw std::runtime_error("no '" + e.first + "' in " + fabric);
            text.replace(at, e.first.size(), e.second);
        }
        lumotest::writeFile(fab, text);
        std::string ready = root.at("/tmp/palsim.ready");
        sim = std::make_unique<lumotest::Process>(lumotest::binDir() + "/palsim",
                                                  std::vector<std::string>{"--fabric", fab, "--port", "0",
                                                                           "--ready-file", ready},
                                                  std::map<std::string, std::string>{}, "", root.at("/tmp"));
        if (!lumotest::waitForText(ready, "palsim ready")) throw std::runtime_error("palsim: " + sim->err());
        std::string line = lumotest::readFile(ready);
        // stoi stops at the first character that is not a digit, so port=4000 followed by a space
        // gives 4000.
        port = std::stoi(line.substr(line.find("port=") + 5));
        control = std::stoi(line.substr(line.find("control=") + 8));
    }
    ToolRun run(const std::string& tool, const std::vector<std::string>& args,
                std::chrono::milliseconds limit = std::chrono::milliseconds(60000))
    {
        lumotest::Process p(lumotest::binDir() + "/" + tool, args, {{"PALUND_PORT", std::to_string(port)}}, "",
                            root.at("/tmp"));
        int st = p.wait(limit);
        return {st, p.out()};
    }
    std::string ctl(const std::string& line) { return lumotest::simControl(control, line); }
    std::string level(const std::string& where)
    {
        // Returns the word after "level=". In "ok level=0x1234 x", p is 3 and the space is at 15,
        // so 15 - 3 - 6 = 6 characters are taken from position 9. Without a following space the
        // count is huge and substr stops at the end; without "level=" the whole reply comes back
        // and shows up in the failed comparison.
        std::string r = ctl("frame query frame=1 " + where);
        size_t p = r.find("level=");
        return p == std::string::npos ? r : r.substr(p + 6, r.find(' ', p) - p - 6);
    }
};

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace waresys

#endif
