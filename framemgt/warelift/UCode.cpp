// Frame discovery, listings, level queries, installs and the last-installed
// record.
#include "UCode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <new>
#include <sstream>
#include <vector>

#include "BpcCmd.h"
#include "FrameErrors.h"
#include "FrameFiles.h"
#include "HwServrComm.h"
#include "LumoPath.h"
#include "UcodeMain.h"

// Finds the attached frames and runs the list, query and install commands on them. The commands
// that take an MTMS first call exploreFrames, which groups the virtual ports into Frame objects in
// the frames map, and then pick theirs with findFrame; those that take ports build a temporary
// Frame instead. All traffic goes through one HwServrComm whose payload holds the current reply,
// so replies are copied out and released before the next command. updateFrame also records its
// outcome in the last_installed file.
#define UC_TRACE(level, entity, ...) frameTrace(__FILE__, __LINE__, level, 1, entity, nullptr, 0, __VA_ARGS__)
#define UC_TRACE3(level, entity, data, len, ...) \
    frameTrace(__FILE__, __LINE__, level, 3, entity, data, len, __VA_ARGS__)

namespace {

const std::string NONE;
// The return code by which command 0x9c tells that a BPC is in boot mode; retriveBpaMtms then
// switches to the boot-mode sequence.
constexpr int BOOT_MODE_RC = 83;
constexpr int PMU_KIND = 2;
// Counts reply bytes, not characters: mtmsText can turn one byte into two hex digits.
constexpr int MTMS_LEN = 15;

std::string hexOf(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "%x", v);
    return b;
}

int dataOf(const HwServrComm* h) { return h->payload && h->payload_length >= 2 ? h->payload_length - 2 : 0; }

}  // namespace

// An unprintable byte becomes unpadded hex, so 0x1f gives "1f" and 0x00 gives "0". Fifteen zero
// bytes therefore read as fifteen zeros, the text bootModeMtms compares with.
std::string mtmsText(const uint8_t* p, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (isprint(p[i]))
            s += char(p[i]);
        else
            s += hexOf(p[i]);
    }
    return s;
}

// This object owns the connection it creates. A failed allocation gives null instead of bad_alloc,
// so that it can be reported as ERR_HWCOMM.
UCode::UCode() : hw_server_comm(nullptr), clock(&FrameClock::real())
{
    trace_mtms.clear();
    owned.reset(new (std::nothrow) HwServrComm());
    if (!owned) throw ERR_HWCOMM;
    hw_server_comm = owned.get();
}

// The connection and the clock are borrowed: owned stays empty, and both must outlive this object.
UCode::UCode(HwServrComm* hws, FrameClock& clk) : hw_server_comm(hws), clock(&clk)
{
    trace_mtms.clear();
    if (!hws) throw ERR_HWCOMM;
}

UCode::~UCode() = default;

// Leaves the reply in the payload for the caller to read and release. A missing reply is not an
// error here; readers find out through dataOf.
int UCode::send(uint32_t vport, const uint8_t* cmd, uint16_t len)
{
    int rc = 0;
    hw_server_comm->retriveBpaPassThruCmd(&rc, vport, 0xff, true, const_cast<uint8_t*>(cmd), len);
    return rc;
}

// Works in two stages: the port list is turned into frames first, then each frame is explored. A
// non-empty filter keeps only ports whose MTMS equals it.
int UCode::exploreFrames(const std::string& filter)
{
    HwServrComm* hws = hw_server_comm;
    int rc = 0;
    unsigned char* list = hws->retriveBpaList(&rc);
    // No list with an rc of 0 means that nothing is attached, which is a success with no frames.
    if (!list || rc != 0) {
        hws->deletePayload();
        if (rc != 0) {
            UC_TRACE(32, NONE, "UCode::exploreFrames: Failed to retrive BPA list. rc=%d (0x%x).", rc, unsigned(rc));
            return rc;
        }
        UC_TRACE(2, NONE, "UCode::exploreFrames: No BPA attached.");
        return 0;
    }
    if (hws->payload_length % 4 != 0) {
        hws->deletePayload();
        UC_TRACE(64, NONE, "UCode::exploreFrames: List is not of 4 byte ports. rc=%d (0x%x).", ERR_BPA_LIST,
                 unsigned(ERR_BPA_LIST));
        return ERR_BPA_LIST;
    }
    // The ports are copied out because the queries below reuse the payload. They come low byte
    // first: 01 00 02 00 is port 0x00020001.
    std::vector<uint32_t> vports;
    for (int i = 0; i + 4 <= hws->payload_length; i += 4)
        vports.push_back(uint32_t(list[i]) | uint32_t(list[i + 1]) << 8 | uint32_t(list[i + 2]) << 16 |
                         uint32_t(list[i + 3]) << 24);
    hws->deletePayload();
    UC_TRACE(1, NONE, "UCode::exploreFrames: found %u BPAs.", unsigned(vports.size()));
    for (uint32_t vp : vports) {
        std::string mtms = retriveBpaMtms(vp, &rc);
        // A port that cannot be identified is skipped with a trace, so one bad BPA does not hide
        // the other frames.
        if (rc == ERR_PMU_FRAME) {
            UC_TRACE(64, NONE, "UCode::exploreFrames: Found Quenlor PMU - ignore frame. rc=%d (0x%x).", rc,
                     unsigned(rc));
            continue;
        }
        if (rc != 0) {
            UC_TRACE(64, NONE, "UCode::exploreFrames: Failed. rc=%d (0x%x).", rc, unsigned(rc));
            continue;
        }
        if (mtms.empty()) {
            UC_TRACE(64, NONE, "UCode::exploreFrames: No Frame MTMS. rc=%d (0x%x).", ERR_MTMS, unsigned(ERR_MTMS));
            continue;
        }
        trace_mtms = mtms;
        int idrc = 0;
        // A failed ID read does not drop the port; the frame is then listed under Frame::NO_ID.
        uint16_t id = retriveBpaId(vp, &idrc);
        UC_TRACE(1, mtms, "UCode::exploreFrames: Found BPA. mtms=%s, frame-id=%u, on vport=0x%x.", mtms.c_str(),
                 unsigned(id), vp);
        // Ports belong to the same frame only if both MTMS and ID match. The first one creates the
        // Frame, the second is added to it, and one that addBpa refuses is only traced.
        FrameMap key{mtms, id};
        auto it = frames.begin();
        while (it != frames.end() && !(it->first == key)) ++it;
        if (!filter.empty() && mtms != filter) continue;
        if (it == frames.end()) {
            frames.emplace(key, Frame(vp, mtms, id, hws, *clock));
            UC_TRACE(1, mtms, "UCode::listFrames: New frame: mtms=%s, id=%u. First vport=0x%x.", mtms.c_str(),
                     unsigned(id), vp);
            continue;
        }
        UC_TRACE(1, mtms, "UCode::listFrames: Add to frame: mtms=%s, id=%u. Second vport=0x%x.", mtms.c_str(),
                 unsigned(id), vp);
        if (it->second.addBpa(vp) == -1)
            UC_TRACE(1, mtms,
                     "UCode::listFrames: Error - more than 2 virtual ports with same mtms=%s, id=%u. third vport=0x%x.",
                     mtms.c_str(), unsigned(id), vp);
    }
    UC_TRACE(1, NONE, "UCode::exploreFrames: Found %u frames.", unsigned(frames.size()));
    // Runs after all ports are assigned, so a frame with two BPAs is explored with both known.
    for (auto& kv : frames) kv.second.explore();
    return 0;
}

// Runs the four boot-mode commands in order and takes the MTMS from the reply to the fourth. On
// failure the text is empty and *rc is not 0. With oldLocation set, a second pass with the other
// form of the commands follows if the first reads only zeros.
std::string bootModeMtms(HwServrComm* hws, FrameClock& clock, uint32_t vport, int* rc, bool oldLocation)
{
    auto send = [&](const std::vector<uint8_t>& cmd) {
        int r = 0;
        hws->retriveBpaPassThruCmd(&r, vport, 0xff, true, const_cast<uint8_t*>(cmd.data()), uint16_t(cmd.size()));
        return r;
    };
    int budget = 3;
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<uint8_t> last;
        for (int step = 0; step < 4;) {
            std::vector<uint8_t> cmd = bpc::bootModeStep(step + 1, pass == 1);
            *rc = send(cmd);
            --budget;
            bool ok = *rc == 0;
            // The third step is judged by bit 0x40 alone: a code of 0x01 passes, 0x41 does not.
            if (step == 2) {
                ok = (*rc & 0x40) == 0;
                if (!ok) clock.sleepMs(1000);
            }
            if (ok) {
                // Copied before deletePayload(), since the text is built only after the loop.
                if (step == 3) last.assign(hws->payload, hws->payload + dataOf(hws));
                hws->deletePayload();
                ++step;
                continue;
            }
            if (budget <= 0) {
                UC_TRACE3(128, NONE, hws->payload, hws->payload_length,
                          "UCode::retriveBpaMtms: vp=%x (boot-mode) Failed after command[%d] retry. rc = 0x%x.", vport,
                          step, unsigned(*rc));
                hws->deletePayload();
                return "";
            }
            hws->deletePayload();
        }
        *rc = 0;
        std::string text = mtmsText(last.data(), std::min<int>(MTMS_LEN, int(last.size())));
        // Only the first pass can fall through to the second; if that reads zeros as well, they
        // are returned as the MTMS.
        if (oldLocation && pass == 0 && text == "000000000000000") {
            UC_TRACE3(128, NONE, nullptr, 0, "UCode::retriveBpaMtms: vp=%x (boot-mode) Read MTMS from old location.",
                      vport);
            continue;
        }
        if (last.empty()) *rc = ERR_MTMS;
        return text;
    }
    return "";
}

// Command 0x9c answers with a kind byte followed by the MTMS. A PMU gives ERR_PMU_FRAME together
// with its text, any other failure an empty text. The payload is released on every path.
std::string UCode::retriveBpaMtms(uint32_t vport, int* rc)
{
    HwServrComm* hws = hw_server_comm;
    const uint8_t cmd[] = {0x9c, 0x00};
    *rc = send(vport, cmd, sizeof cmd);
    std::string text;
    if (*rc == BOOT_MODE_RC) {
        UC_TRACE3(2, NONE, hws->payload, hws->payload_length,
                  "UCode::retriveBpaMtms: Found BPC vp 0x%x in boot-mode (0x%x).", vport, unsigned(*rc));
        hws->deletePayload();
        // The boot code holds the MTMS itself, from its first byte on.
        text = bootModeMtms(hws, *clock, vport, rc, true);
    } else if (*rc == 0 && dataOf(hws) > 1) {
        // The kind byte is not part of the MTMS, so 16 data bytes give 15 and a shorter reply
        // gives what it holds.
        int n = std::min(MTMS_LEN, dataOf(hws) - 1);
        text = mtmsText(hws->payload + 1, n);
        if (hws->payload[0] == PMU_KIND) *rc = ERR_PMU_FRAME;
    } else if (*rc == 0) {
        *rc = ERR_MTMS;
    }
    if (*rc != 0 && *rc != ERR_PMU_FRAME) {
        UC_TRACE3(32, NONE, hws->payload, hws->payload_length, "UCode::retriveBpaMtms: vp=%x Failed. rc=%u (0x%x).",
                  vport, unsigned(*rc), unsigned(*rc));
        text.clear();
    }
    hws->deletePayload();
    return text;
}

// The ID comes high byte first: 0x01 0x02 gives 258. A failed command or a reply with fewer than
// two data bytes gives Frame::NO_ID, and in the second case *rc stays 0.
uint16_t UCode::retriveBpaId(uint32_t vport, int* rc)
{
    HwServrComm* hws = hw_server_comm;
    const uint8_t cmd[] = {0x64, 0x00};
    *rc = send(vport, cmd, sizeof cmd);
    uint16_t id = Frame::NO_ID;
    if (*rc != 0)
        UC_TRACE(2, NONE, "Frame::retriveBpaId: vp=0x%x - failed retrive frame number. rc=%u. continue.", vport,
                 unsigned(*rc));
    else if (dataOf(hws) >= 2)
        id = uint16_t(hws->payload[0] << 8 | hws->payload[1]);
    // Released on every way out, the failed one too.
    hws->deletePayload();
    return id;
}

// Compares the MTMS only, so the first of several frames with different IDs wins. The Frame still
// belongs to the map; null means not found.
Frame* UCode::findFrame(const std::string& mtms)
{
    for (auto& kv : frames)
        if (kv.first.mtms == mtms) return &kv.second;
    return nullptr;
}

// A failed exploration is only traced, and the frames known so far are listed. Without frames the
// answer is empty, with no heading.
std::string UCode::listFrames()
{
    UC_TRACE(1, NONE, "UCode::listFrames: Run Command - warelift listframes.");
    int rc = exploreFrames("");
    if (rc != 0) UC_TRACE(1, NONE, "UCode::listFrames: exploreFrames failed. rc=%u.", unsigned(rc));
    std::string out;
    if (!frames.empty()) {
        out = "Frame-MTMS Frame-ID Installed-Version Status Port-Numbers\n";
        for (auto& kv : frames) {
            Frame& f = kv.second;
            // An MTMS of 15 blanks would vanish as a column, so a dash stands in for it, padded to
            // the same 16 characters.
            out += kv.first.mtms == std::string(15, ' ') ? "-               " : kv.first.mtms + " ";
            out += std::to_string(kv.first.id) + " " + hexOf(f.getUcodeLevel()) + " " +
                   std::to_string(f.getStatus()) + " " + hexOf(f.getVirtualPort(0));
            if (f.getVirtualPort(1) != Frame::NO_VPORT) out += "," + hexOf(f.getVirtualPort(1));
            out += "\n";
        }
    }
    UC_TRACE3(4, NONE, out.data(), int(out.size()), "UCode::listframes: answer=%s.", out.c_str());
    return out;
}

// Lists the FRUs of both sides with their current level and the one the DCF expects. positiveOnly
// decides whether a negative version is looked up as well; version 0 never is.
std::string UCode::fruLines(Frame& frame, int version, bool positiveOnly)
{
    std::string out = "Fru_Id Fru_Type Fru_Cage Fru_Bpa_Addr Fru_Ucode_Level Expected_Ucode_Level\n";
    std::unique_ptr<Dcf> dcf;
    if (positiveOnly ? version > 0 : version != 0) {
        // A DCF that cannot be opened throws an int. The listing goes on without it and shows
        // ffffffff as the expected level.
        try {
            dcf.reset(new Dcf(version));
        } catch (int) {
        }
    }
    for (int side = 0; side < 2; ++side)
        for (unsigned i = 0; i < frame.getNumFrus(side); ++i) {
            Fru* f = frame.getFru(side, i);
            if (!f) continue;
            uint32_t want = dcf ? dcf->getFruUcodeLevel(f->getFruType()) : 0xffffffffu;
            out += hexOf(f->getFruId()) + " " + hexOf(f->getFruType()) + " " + hexOf(f->getCageId()) + " " +
                   hexOf(f->getFruPortAddr()) + " " + hexOf(f->getUcodeLevel()) + " " + hexOf(want) + "\n";
        }
    return out;
}

// An expected value of -1 means none was given, and the frame's own level selects the DCF. If
// exploring fails or the frame is missing, the answer is empty.
std::string UCode::listFrus(const std::string& mtms, int expected)
{
    if (expected == -1)
        UC_TRACE(1, mtms, "UCode::listFrus: Run Command - warelift listfrus -m %s.", mtms.c_str());
    else
        UC_TRACE(1, mtms, "UCode::listFrus: Run Command - warelift listfrus -m %s -e 0x%x.", mtms.c_str(),
                 unsigned(expected));
    std::string out;
    int rc = exploreFrames(mtms);
    Frame* f = nullptr;
    if (rc != 0) {
        UC_TRACE(1, mtms, "UCode::listFrus: exploreFrames mtms=%s failed. rc=%u.", mtms.c_str(), unsigned(rc));
    } else if (!(f = findFrame(mtms))) {
        UC_TRACE(16, mtms, "UCode::listFrus: frame=%s not found. returned=%u.", mtms.c_str(), unsigned(ERR_NO_FRAME));
    } else {
        UC_TRACE(4, mtms, "UCode::listFrus: frame=%s - ucode level=0x%x.", mtms.c_str(), f->getUcodeLevel());
        out = "Frame " + mtms + " Ucode-level 0x" + hexOf(f->getUcodeLevel()) + " Status " +
              std::to_string(f->getStatus()) + "\n";
        if (f->getNumFrus() > 0) out += fruLines(*f, expected != -1 ? expected : int(f->getUcodeLevel()), false);
    }
    UC_TRACE3(4, mtms, out.data(), int(out.size()), "UCode::listfrus: answer=%s", out.c_str());
    return out;
}

// Explores one port in a temporary Frame without MTMS or ID, so the frames map is not touched and
// the answer has no frame line.
std::string UCode::listFrus(uint32_t vport, int expected)
{
    if (expected == -1)
        UC_TRACE(1, NONE, "UCode::listFrus: Run Command - warelift listfrus -p 0x%x.", vport);
    else
        UC_TRACE(1, NONE, "UCode::listFrus: Run Command - warelift listfrus -p 0x%x -e 0x%x.", vport,
                 unsigned(expected));
    Frame f(vport, "", Frame::NO_ID, hw_server_comm, *clock);
    f.explore();
    std::string out;
    if (f.getNumFrus() > 0) out = fruLines(f, expected != -1 ? expected : int(f.getUcodeLevel()), true);
    UC_TRACE3(4, NONE, out.data(), int(out.size()), "UCode::listfrus: answer=%s", out.c_str());
    return out;
}

uint32_t UCode::queryLevel(const std::string& mtms)
{
    UC_TRACE(1, mtms, "UCode::queryLevel: Run Command - warelift querylevel -m %s.", mtms.c_str());
    // An exploration error does not end the query; the lookup below decides, and a missing frame
    // gives Frame::NO_LEVEL.
    int rc = exploreFrames(mtms);
    if (rc != 0) UC_TRACE(1, NONE, "UCode::queryLevel: exploreFrames failed. rc=%u.", unsigned(rc));
    Frame* f = findFrame(mtms);
    if (!f) {
        UC_TRACE(16, mtms, "UCode::queryLevel: frame=%s not found. returned=%u.", mtms.c_str(),
                 unsigned(ERR_NO_FRAME));
        return Frame::NO_LEVEL;
    }
    UC_TRACE(4, mtms, "UCode::querylevel: frame=%s - ucode level=0x%x.", mtms.c_str(), f->getUcodeLevel());
    return f->getUcodeLevel();
}

uint32_t UCode::queryLevel(uint32_t vport)
{
    Frame f(vport, "", Frame::NO_ID, hw_server_comm, *clock);
    f.explore();
    return f.getUcodeLevel();
}

// Answers with six fields: the return code, a source code and four info fields from the install.
// Failures before the install fill the last five with 0.
std::string UCode::updateFrame(int version, const std::string& mtms)
{
    const char* m = mtms.c_str();
    UC_TRACE(1, mtms, "UCode::updateFrame(mtms=%s): Run Command - warelift installframe 0x%x -m %s.", m,
             unsigned(version), m);
    int rc = exploreFrames(mtms);
    if (rc != 0) {
        UC_TRACE(16, mtms, "UCode::updateFrame(mtms=%s): exploreFrames returned=%u (0x%x).", m, unsigned(rc),
                 unsigned(rc));
        return std::to_string(rc) + " 0 0 0 0 0\n";
    }
    Frame* f = findFrame(mtms);
    if (!f) {
        UC_TRACE(16, mtms, "UCode::updateFrame(mtms=%s): not found. returned=%u (0x%x).", m, unsigned(ERR_NO_FRAME),
                 unsigned(ERR_NO_FRAME));
        return std::to_string(ERR_NO_FRAME) + " 0 0 0 0 0\n";
    }
    long src = 0;
    rc = f->install(version, &src);
    UC_TRACE(4, mtms, "UCode::updateFrame(mtms=%s): frame install version=0x%x rc=%u (0x%x).", m, unsigned(version),
             unsigned(rc), unsigned(rc));
    // An empty info field would shift the columns after it, so it is written as 0.
    auto field = [](const std::string& s) { return s.empty() ? std::string("0") : s; };
    // The source code is reported only for a failed install: rc 12 with src 7 starts "12 7", rc 0
    // with src 7 starts "0 0".
    std::string answer = std::to_string(rc) + " " + std::to_string(rc != 0 && src != 0 ? src : 0) + " " +
                         field(f->getInfoFailed()) + " " + field(f->getInfoNotRedundant()) + " " +
                         field(f->getInfoSkipped()) + " " + field(f->getInfoNeedInst());
    // Failed installs are recorded too, but not the early exits above. The newline is added
    // afterwards because the record writes its own.
    modifyLastInstallDate(version, answer, *clock);
    answer += "\n";
    UC_TRACE3(4, mtms, answer.data(), int(answer.size()), "UCode::updateFrame(%s,%x,%x:%x): answer=%s.", m,
              unsigned(version), f->getVirtualPort(0), f->getVirtualPort(1), answer.c_str());
    return answer;
}

// Both ports must be given. The frame is built for this call alone, and the last-installed record
// is not changed.
int UCode::updateFru(int version, int type, uint32_t port1, uint32_t port2)
{
    if (port2 == Frame::NO_VPORT)
        UC_TRACE(1, NONE, "UCode::updateFru: Run Command - warelift installfru 0x%x 0x%x -p 0x%x.", unsigned(version),
                 unsigned(type), port1);
    else
        UC_TRACE(1, NONE, "UCode::updateFru: Run Command - warelift installfru 0x%x 0x%x -p 0x%x -p 0x%x.",
                 unsigned(version), unsigned(type), port1, port2);
    if (port2 == Frame::NO_VPORT) {
        UC_TRACE(128, NONE,
                 "UCode::updateFru: dcf ver=0x%x, fru type=0x%x. No second BPA port given. rc=%u (0x%x). Exit.",
                 unsigned(version), unsigned(type), unsigned(ERR_BPC_NOT_REDUNDANT), unsigned(ERR_BPC_NOT_REDUNDANT));
        return ERR_BPC_NOT_REDUNDANT;
    }
    int rc = 0;
    std::string mtms = retriveBpaMtms(port1, &rc);
    // The second port is asked only if the first gave no MTMS for a reason other than a PMU. If
    // neither has one, the update goes on with an empty MTMS.
    if (rc == 0 && !mtms.empty()) {
    } else if (rc != ERR_PMU_FRAME) {
        mtms = retriveBpaMtms(port2, &rc);
    }
    if (rc == ERR_PMU_FRAME) {
        UC_TRACE(64, NONE, "UCode::updateFru: Found Quenlor PMU - ignore frame. rc=%d (0x%x).", rc, unsigned(rc));
        return ERR_PMU_FRAME;
    }
    trace_mtms = mtms;
    // The Dcf constructor reports failure by throwing an int, which becomes the return value.
    try {
        Dcf dcf(version);
        if (!dcf.isFruTypeInDcf(type)) {
            UC_TRACE(128, NONE,
                     "UCode::updateFru: dcf ver=0x%x, fru type=0x%x. Requested type not in DCF. rc=%u (0x%x). Exit.",
                     unsigned(version), unsigned(type), unsigned(ERR_NO_DCF_FRU), unsigned(ERR_NO_DCF_FRU));
            return ERR_NO_DCF_FRU;
        }
        // An ID of 0 is treated like a failed read, and the second BPA is asked instead.
        uint16_t id = retriveBpaId(port1, &rc);
        if (rc != 0 || id == 0) id = retriveBpaId(port2, &rc);
        Frame frame(port1, mtms, id, hw_server_comm, *clock);
        // Added before explore() so that the FRUs behind both BPAs are known to the install.
        frame.addBpa(port2);
        frame.explore();
        rc = frame.installFruType(dcf.getDcfFru(type), type);
        UC_TRACE(128, NONE, "UCode::updateFru: dcf ver=0x%x, fru type=0x%x. After installFruType rc=%u (0x%x).",
                 unsigned(version), unsigned(type), unsigned(rc), unsigned(rc));
        return rc;
    } catch (int e) {
        UC_TRACE(16, mtms,
                 "UCode::updateFru: dcf-ver=0x%x, fru type=0x%x. Exception openning DCF. rc = %d (0x%x). Exit.",
                 unsigned(version), unsigned(type), e, unsigned(e));
        return e;
    }
}

std::string UCode::lastInstalledPath() { return lumo::path(Dcf::DCF_DIR_PATH + "last_installed"); }

// Rebuilds the whole record in memory: a fresh heading, the lines of other versions in their old
// order, then the new entry. A version thus appears once, with its latest result at the end.
void UCode::modifyLastInstallDate(int version, const std::string& info, FrameClock& clock)
{
    std::string out = "Version Last-Installed Return-Information\n";
    std::ifstream in(lastInstalledPath());
    std::string line;
    // If there is no record yet, the stream tests false, the loop is skipped and the file starts
    // with this entry.
    while (in && std::getline(in, line)) {
        // The old heading begins with V and is dropped, as the new one is already in out; empty
        // lines and those starting with # go too.
        if (line.empty() || line[0] == '#' || line[0] == 'V') continue;
        char* end = nullptr;
        // The version is the leading hex number and strtoul stops at the blank after it, so "2a
        // ..." gives 0x2a. A line without such a number leaves end at its start and is kept.
        unsigned long v = strtoul(line.c_str(), &end, 16);
        // The whole version is compared, not its low 16 bits.
        if (end != line.c_str() && v == unsigned(version)) continue;
        out += line + "\n";
    }
    timeval now{};
    tm t{};
    time_t secs = 0;
    // The comma expression takes the seconds only after the clock was read, then converts them to
    // local time.
    if (!clock.now(now) || (secs = now.tv_sec, !localtime_r(&secs, &t))) return;  // the record stays as it was
    frameTrace(__FILE__, __LINE__, 32, 1, trace_mtms, info.data(), int(info.size()),
               "UCode::modifyLastInstallDate: ver=0x%x. time=%u, parssed=%2u/%2u/%2u-%2u:%2u:%2u.", unsigned(version),
               unsigned(secs), unsigned(t.tm_mon + 1), unsigned(t.tm_mday), unsigned(t.tm_year + 1900),
               unsigned(t.tm_hour), unsigned(t.tm_min), unsigned(t.tm_sec));
    // Holds only the version and the time, which need about 30 characters; info can be of any
    // length and is appended to the string instead.
    char entry[64];
    snprintf(entry, sizeof entry, "%x %02d/%02d/%04d-%02d:%02d:%02d ", unsigned(version), t.tm_mon + 1, t.tm_mday,
             t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    out += entry + info + "\n";
    // Synced and renamed over the record: whole at every moment, even
    // across a power loss.
    if (!replaceFile(Dcf::DCF_DIR_PATH + "last_installed", out))
        frameTrace(__FILE__, __LINE__, 1, 1, trace_mtms, info.data(), int(info.size()),
                   "UCode::modifyLastInstallDate: ver=0x%x. Failed to move last_installed.tmp to last_installed. Possible permission.",
                   unsigned(version));
}
