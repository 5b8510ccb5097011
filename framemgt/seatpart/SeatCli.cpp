// seatpart's words, actions and answers.
#include "SeatCli.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "BpcCmd.h"
#include "Dcf.h"
#include "DcfFru.h"
#include "HwServrComm.h"
#include "LumoPath.h"
#include "SeatSteps.h"
#include "UCode.h"
#include "UcodeMain.h"
#include "WareliftCli.h"

// A macro, so that file and line in the trace are those of the caller. It passes no data block;
// places that have a payload to record call frameTrace directly.
#define SEAT_TRACE(...) frameTrace(__FILE__, __LINE__, 1, 3, trace_mtms, nullptr, 0, __VA_ARGS__)

namespace {

// Stands in for an unreadable MTMS. listVports also compares against it to tell a port that gave
// no MTMS, so the text must stay the same in both uses.
const std::string DASH = "-               ";

// Prints the low 32 bits without "0x": 0xb014 gives "b014", and -1, the mark for a value not
// given, gives "ffffffff".
std::string hx(long v)
{
    char b[24];
    snprintf(b, sizeof b, "%x", unsigned(v));
    return b;
}

// The start values mean "not given" and seatpartMain tests for them. The vport's 0xffffffff equals
// -1 as unsigned, so a -p that cannot be read counts as a missing port.
struct Words {
    uint32_t vport = 0xffffffffu;
    int32_t dcfversion = -1, frutype = -1, fruid = -1, frucage = -1;
    bool download = false, listp = false, listf = false, listv = false, listif = false, force = false,
         all_frame = false;
};

// A value in hex with or without "0x"; one that cannot be read stays -1.
int32_t hexValue(const std::string& s)
{
    uint32_t v = 0;
    // "b014" and "0xb014" both give 45076. "ffffffff" also ends up as -1 and so cannot be told
    // from a value not given.
    return parseHex32(s, v) ? int32_t(v) : -1;
}

constexpr int SEAT_FAILED = 1;   // the exit status of every refusal and failure

int missing(std::ostream& out, const char* text = "Missing argument.")
{
    out << text << "\n";
    printSeatUsage(out);
    return SEAT_FAILED;
}

// Words a canInstall result for the install or for the check. The text steers nothing: check and
// install decide on r themselves. n appears only in the install's SEAT_OK text.
std::string answerFor(int r, bool install, bool force, int n, int version)
{
    switch (r) {
    case SEAT_OK:
        return install ? "\n Proceed to install Frus (number=" + std::to_string(n) + ")." : "\n Proceed to install Fru.";
    case SEAT_RECOVER:
        return install ? "\n Continue to recover BPC." : "\n BPC needs recovering. install BPC (-t f6) or all frame (-a).";
    case SEAT_NOT_NEEDED:
        return std::string("\n Not an error. Install not needed, requested level already installed on requested FRU.") +
               (force ? "\n\t force option is ON - install anyway." : "");
    case SEAT_ALLOC: return "\n Internal error. Allocation failed.";
    case SEAT_DCF_LEVEL: return "\n Fault in dcf." + hx(version) + ": file version mismatch.";
    case SEAT_NO_DCF: return "\n dcf." + hx(version) + " was not found.";
    case SEAT_NO_FRU: return "\n Invalid Fru. No such Fru on frame.";
    case SEAT_NOT_READY: return "\n Bpc is not ready to install.";
    case SEAT_BAD_VPORT: return "\n Invalid Vport.";
    default:
        return install ? "\n Undefined error during install of FRU." : "\n Undefined error during listing FRUs to install.";
    }
}

// False when there is nothing to install from.
bool listVersions(std::ostream& out)
{
    std::string dir = lumo::path(Dcf::DCF_DIR_PATH);
    // The directory itself is read: no shell and no scratch file.
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d) {
        out << "No dcf files found in directory: /var/lumo/correctiveservice/frame. Try install Hardware rpm.\n";
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d.get())) {
        std::string n = e->d_name;
        if (n.compare(0, 4, "dcf.") == 0) names.push_back(n);
    }
    // readdir promises no order, so the names are sorted as text to give a stable listing. What is
    // printed after "dcf." is the word to give to -v.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) out << "Found Version: " << n.substr(4) << ".\n";
    if (names.empty()) out << "No versions available on your Kavu. Install desired zelfix*.rpm, and try again.\n";
    return !names.empty();
}

// vports, ids and mtmss are parallel: index i describes one port in all three, so the loop below
// adds to both lists even when a request fails. Returns 0, -20 when the request failed or the list
// is not whole 4-byte entries, -21 when the call succeeded without a list.
int listVports(HwServrComm* hws, FrameClock& clock, std::vector<uint32_t>& vports, std::vector<int32_t>& ids,
               std::vector<std::string>& mtmss, int& frames, std::ostream& out)
{
    out << "listVports: \n";
    frameTrace(__FILE__, __LINE__, 1, 1, trace_mtms, nullptr, 0, "Run command: listVports");
    int rc = 0;
    unsigned char* list = hws->retriveBpaList(&rc);
    if (!list || rc != 0 || hws->payload_length % 4 != 0) {
        int r = !list && rc == 0 ? -21 : -20;
        hws->deletePayload();
        return r;
    }
    // Little-endian entries: bytes 0a fe ff ff make 0xfffffe0a. The casts come before the shifts
    // because shifting a promoted byte by 24 could overflow a signed int.
    for (int i = 0; i + 4 <= hws->payload_length; i += 4)
        vports.push_back(uint32_t(list[i]) | uint32_t(list[i + 1]) << 8 | uint32_t(list[i + 2]) << 16 |
                         uint32_t(list[i + 3]) << 24);
    // The same hws carries the next requests, so each payload is released once its bytes are taken
    // over.
    hws->deletePayload();
    for (uint32_t vp : vports) {
        const uint8_t num[] = {0x64, 0x00};
        hws->retriveBpaPassThruCmd(&rc, vp, 0xff, true, const_cast<uint8_t*>(num), sizeof num);
        // Only a successful 4-byte answer counts; its first two bytes are the id, high byte first,
        // so 00 01 gives 1. Anything else is recorded as -1.
        ids.push_back(rc == 0 && hws->payload && hws->payload_length == 4 ? hws->payload[0] << 8 | hws->payload[1]
                                                                         : -1);
        hws->deletePayload();
        // FRU 1's VPD in cage 0xff from address 0, 15 bytes: the frame MTMS.
        const uint8_t mt[] = {0x31, 0x00, 0xff, 0x01, 0x00, 0x00, 0x0f};
        hws->retriveBpaPassThruCmd(&rc, vp, 0xff, true, const_cast<uint8_t*>(mt), sizeof mt);
        std::string text = DASH;
        if (rc == 0 && hws->payload) {
            // The last two bytes are left out and the length is held to 0..15: a 17-byte payload
            // passes 15 bytes on, a 1-byte payload passes 0 instead of -1.
            text = mtmsText(hws->payload, std::max(0, std::min(15, hws->payload_length - 2)));
        } else if (rc == 83) {
            frameTrace(__FILE__, __LINE__, 2, 3, trace_mtms, hws->payload, hws->payload_length,
                       "listVports: Found BPC port %u in boot-mode (0x%x).", vp, unsigned(rc));
            hws->deletePayload();
            int brc = 0;
            text = bootModeMtms(hws, clock, vp, &brc, false);
            if (brc != 0 || text.empty()) text = DASH;
        }
        hws->deletePayload();
        mtmss.push_back(text);
    }
    // Counts distinct frames. Ports with equal id and MTMS belong to one frame, so two BPCs that
    // both answer id 1 with the same MTMS make frames 1. A port that gave neither is skipped, as
    // nothing ties it to a frame.
    frames = 0;
    for (size_t i = 0; i < vports.size(); ++i) {
        if (ids[i] == -1 && mtmss[i] == DASH) continue;
        bool seen = false;
        for (size_t j = 0; j < i && !seen; ++j) seen = ids[j] == ids[i] && mtmss[j] == mtmss[i];
        if (!seen) ++frames;
    }
    return 0;
}

// Fills f[0] to f[n-1] and returns 0, or returns -11 when the request failed or brought no
// payload; n is then left as the caller set it. f must have room for MAX_FRU_INFO entries.
int listFrus(HwServrComm* hws, SeatSteps& steps, uint32_t vport, FruInfo* f, int& n, std::ostream& out)
{
    out << "listFrus: vp=0x" << hx(vport) << "\n";
    const uint8_t cmd[] = {0x35, 0x00};
    int rc = 0;
    hws->retriveBpaPassThruCmd(&rc, vport, 0xff, true, const_cast<uint8_t*>(cmd), sizeof cmd);
    // The payload's last two bytes are not part of the list. An absent or shorter payload gives 0,
    // so len cannot go negative.
    int len = hws->payload && hws->payload_length >= 2 ? hws->payload_length - 2 : 0;
    frameTrace(__FILE__, __LINE__, 1, 3, trace_mtms, hws->payload, len, "listFrus: vp=0x%x (0x35-frulist) rc=%d (0x%x)",
               vport, rc, unsigned(rc));
    if (rc != 0) {
        out << "listFrus: 0x35 returned: rc= " << hx(rc);
        if (len > 0) {
            out << " payload: 0x";
            for (int i = 0; i < len; ++i) out << hx(hws->payload[i]) << " ";
        }
        out << "\n";
        hws->deletePayload();
        return -11;
    }
    if (!hws->payload) {
        out << "listFrus: hws->retriveBpaPassThruCmd failed on vport = " << hx(vport) << "\n";
        hws->deletePayload();
        return -11;
    }
    // The bytes are copied so that the payload can be released before steps, built on the same
    // connection, is called for the FRUs.
    std::vector<uint8_t> data(hws->payload, hws->payload + len);
    hws->deletePayload();
    n = 0;
    for (const bpc::FruListEntry& e : bpc::parseFruList(data.data(), int(data.size())))
        for (uint8_t id : e.ids) {
            // Leaves just the inner loop; for later entries the test is true at the first id, so n
            // stays at MAX_FRU_INFO and surplus FRUs are dropped.
            if (n == MAX_FRU_INFO) break;
            f[n] = FruInfo{id, -1, -1, e.cage, -1, 0};
            steps.retriveFruInfo(vport, &f[n]);
            ++n;
        }
    return 0;
}

void printCmd(std::ostream& out, const Words& w)
{
    out << "Install requeset of dcf-version=0x" << hx(w.dcfversion) << ", " << " on fru-type=0x" << hx(w.frutype)
        << ", " << "fru-id=0x" << hx(w.fruid) << ", " << "fru-cage=0x" << hx(w.frucage) << ", "
        << "virtual-port=" << hx(w.vport) << ", all-frame=" << (w.all_frame ? 1 : 0) << "\n";
    SEAT_TRACE("Run command: Install Fru: vp=0x%x, request: dcf-version=0x%x, fru-type=0x%x, fru-id=0x%x, "
               "fru-cage=0x%x, all-frame=%u",
               w.vport, unsigned(w.dcfversion), unsigned(w.frutype), unsigned(w.fruid), unsigned(w.frucage),
               unsigned(w.all_frame));
}

// The check (-ld): 1 when it failed.
int check(SeatSteps& steps, const Words& w, std::ostream& out)
{
    FruInfo f[MAX_FRU_INFO] = {};
    // All fields -1 ask for the whole frame; otherwise the fields left at -1 are the ones the user
    // did not narrow down.
    f[0] = w.all_frame ? FruInfo{-1, -1, -1, -1, -1, 0} : FruInfo{w.fruid, w.frutype, -1, w.frucage, -1, 0};
    SEAT_TRACE("Run: listFrusToInstall: vp=0x%x, ver=0x%x, tp=0x%x, id=0x%x, cg=0x%x.", w.vport,
               unsigned(w.dcfversion), unsigned(f[0].fru_type), unsigned(f[0].fru_id), unsigned(f[0].fru_cage));
    // canInstall takes the pointer by reference and may set it; this function owns the result and
    // deletes it at the end. Deleting a null pointer does nothing.
    Dcf* dcf = nullptr;
    int n = 0;
    int r = steps.canInstall(w.vport, dcf, w.dcfversion, f, &n);
    std::string answer = answerFor(r, false, w.force, n, w.dcfversion);
    out << answer << "\n";
    SEAT_TRACE("listFrusToInstall: vp=0x%x. canInstall rc=%d (0x%x), NumFrus=%d - %s", w.vport, r, unsigned(r), n,
               answer.c_str());
    delete dcf;
    // The check succeeds when it reached an answer, so "not needed" and "needs recovering" also
    // exit with 0.
    return r == SEAT_OK || r == SEAT_NOT_NEEDED || r == SEAT_RECOVER ? 0 : SEAT_FAILED;
}

// The install (-d): 1 when it failed.
int install(SeatSteps& steps, const Words& w, std::ostream& out)
{
    printCmd(out, w);
    FruInfo f[MAX_FRU_INFO] = {};
    // No separate case for -a is needed: seatpartMain refuses -a together with a selection, so
    // with -a these fields are all -1 already.
    f[0] = FruInfo{w.fruid, w.frutype, -1, w.frucage, -1, 0};
    // repeat decides whether a second round follows. Normally it goes from 0 to -1 and the loop
    // ends after one round. SEAT_RECOVER sets it to 2: the first install brings it to 1, which
    // asks for another round, and the second brings it to 0.
    int repeat = 0;
    bool recovered = false;
    int result = 0;
    for (;;) {
        SEAT_TRACE("Run: installReqFrus: vp=0x%x, ver=0x%x, tp=0x%x, id=0x%x, cg=0x%x.", w.vport,
                   unsigned(w.dcfversion), unsigned(f[0].fru_type), unsigned(f[0].fru_id), unsigned(f[0].fru_cage));
        Dcf* dcf = nullptr;
        int n = 0;
        int r = steps.canInstall(w.vport, dcf, w.dcfversion, f, &n);
        std::string answer = answerFor(r, true, w.force, n, w.dcfversion);
        // One recovery cycle at most: a BPC still in its boot code after
        // its own install is not installed again and again.
        if (r == SEAT_RECOVER && !recovered) {
            // Zero lets the code go on to installFru. A second SEAT_RECOVER keeps its value and
            // ends below as SEAT_FAILED.
            r = 0;
            repeat = 2;
            recovered = true;
        } else if (r == SEAT_NOT_NEEDED && w.force) {
            r = 0;
        }
        out << answer << "\n";
        SEAT_TRACE("installReqFrus: vp=0x%x. canInstall rc=%d (0x%x), NumFrus=%d - %s", w.vport, r, unsigned(r), n,
                   answer.c_str());
        // Without --force, a request already at the wanted level ends here with status 0: nothing
        // was installed, yet nothing is wrong.
        if (r != 0) {
            delete dcf;
            return r == SEAT_NOT_NEEDED ? 0 : SEAT_FAILED;
        }
        out << " Continue to install " << n << " frus.\n";
        int ir = steps.installFru(w.vport, dcf, f, n);
        SEAT_TRACE("installReqFrus: vp=0x%x. installFru returned=0x%x, NumFrus=%d", w.vport, unsigned(ir), n);
        --repeat;
        if (ir == 0) {
            out << " " << n << " Fru(s) installed successfully.\n";
        } else {
            out << "\n One Fru failed to install. rc=" << hx(ir) << ".\n";
            for (int i = 0; i < n && i < MAX_FRU_INFO; ++i)
                out << " Fru: type 0x" << hx(f[i].fru_type) << ", id 0x" << hx(f[i].fru_id) << ", cage 0x"
                    << hx(f[i].fru_cage) << "---> install returned " << hx(f[i].fru_inst_rc) << "\n";
        }
        result = ir;
        delete dcf;
        if (repeat != 1) break;
        // f was the list of the first round, so the request is written anew: the second round asks
        // for the whole frame whatever was selected at first.
        f[0] = FruInfo{-1, -1, -1, -1, -1, 0};
    }
    return result == 0 ? 0 : SEAT_FAILED;
}

}  // namespace

// The words here are plain text, not built from the maps in seatpartMain; a new word has to be
// entered in both.
void printSeatUsage(std::ostream& out)
{
    out << "Usage: seatpart --h | --i | -lp | -lf -p <virtual-port> | -lv | -ld [--force] -v <dcf-version> [-a | -t "
           "<fru-type> | -i <fru-id> | -c <cage-id>] -p <virtual-port> | -d [--force] -v <dcf-version> -a | [-t "
           "<fru-type> | -i <fru-id> | -c <cage-id>] -p <virtual-port>\n\n";
    out << "Commands:\n"
           "\t--h:\thelp. \n\t--i:\tinstall instructions. \n\t-lp:\tlist vports (connections to frame). \n\t-lf:\tlist "
           "FRUs with their current code level. \n\t-lv:\tlist versions on local Kavu ready to install (see --i for "
           "zelfix rpm install). \n\t-ld:\tcheck download to FRUs without downloading. \n\t-d:\tdownload FRUs.\n\n";
    out << "Options:\n"
           "\t--force: flag to download FRUs that are with the same version.\n\n"
           "\t-a: flag to download all FRUs in selected frame. (without specifing -t, -i or -c.\n"
           "\t    If one of them are requested this flag is ignored.\n\n";
    out << "Arguments:\n"
           "\t<dcf-version>:\t(hex) Version of the dcf file containing the desired FRU version to be installed.\n"
           "\t\t\tThe dcf files are at: /var/lumo/correctiveservice/frame/dcf.<dcf-version>.\n"
           "\t\t\tExample: for dcf.b014 <dcf-version> is 0xb014.\n\n";
    out << "\t<fru-type>:\t(hex) Which FRU in the frame to install.\n"
           "\t\t\tExamples: BPC=0xf6, BPR=0xfd, MDA-F=0x52, MDA-BC=0x54, MDA-BR=0x53,\n"
           "\t\t\tDCA-MK=0x43, DCA-F=0x46, DCA-BC=0x47, DCA-MKP=0x48, DCA-NX=0x4b\n\n";
    out << "\t<fru-id>:\t(hex) Which FRU in the frame to install.\n"
           "\t\t\tExamples: BPC=0x80, BPR=0x88-0x8a, DCA=0x90-0x95, MDA-BR=0x8f, MDA-BC=0x98-0x99\n\n";
    out << "\t<cage-id>:\t(hex) Which cage to install the FRUs within it.\n"
           "\t\t\tExamples: BPA is in cage=0xff\n\n";
    out << "\t<virtual-port>:\t(hex) Hardware-server virtual port to the frame.\n\n";
    out << "\nExamples:\n"
           "\tTo list vports:\n\t\tseatpart -lp\n"
           "\t\t\tanswer: found 2 BPCs (on 1 frames) 0x:\tfffffe0a (frame: id=1, mtms=9458-100*1234567), fffffe0b "
           "(frame: id=1, mtms=9458-100*1234567)\n"
           "\tTo list frus on frame connected to Kavu by virtual port fffffe0a:\n\t\tseatpart -lf -p fffffe0a\n"
           "\t\t\tanswer: found 8 FRUs:\n"
           "\t\t\t0. id: 0x80\ttype: 0xf6\tcage: 0xff\tucode: 0x2533\n"
           "\t\t\t1. id: 0x88\ttype: 0xfd\tcage: 0xff\tucode: 0x2533\n"
           "\t\t\t2. id: 0x89\ttype: 0xfd\tcage: 0xff\tucode: 0x2533\n"
           "\t\t\t3. id: 0x8f\ttype: 0x53\tcage: 0xff\tucode: 0x2533\n"
           "\t\t\t4. id: 0x90\ttype: 0x46\tcage: 0x7\tucode: 0x2533\n"
           "\t\t\t5. id: 0x91\ttype: 0x46\tcage: 0x7\tucode: 0x2533\n"
           "\t\t\t6. id: 0x90\ttype: 0x46\tcage: 0xf\tucode: 0x2533\n"
           "\t\t\t7. id: 0x91\ttype: 0x46\tcage: 0xf\tucode: 0x2533\n"
           "\tTo list the ucode version on local Kavu ready to be installed:\n\t\tseatpart -lv\n"
           "\t\t\tanswer: Found Version: 2533.\n"
           "\tTo only list and check install of FRU list: \n\t\tseatpart -ld -v 2533 -t 46 -p fffffe0a\n"
           "\t\t\tanswer: From 4 frus found in frame vp=fffffe0a(with requested id/type/cage): 4 were found in DCF "
           "and are in need of update.\n"
           "\t\t\t Proceed to install Fru.\n"
           "\tTo install the 4 DCA-Fs (type 0x46): \n\t\tseatpart -d -v 2533 -t 46 -p fffffe0a\n"
           "\t\t\tanswer: Proceed to install Frus (number=4).\n"
           "\t\t\t 4 Fru(s) installed successfully.\n"
           "\tTo install the 2 DCA-Fs (type 0x46, cage 7): \n\t\tseatpart -d -v 2533 -t 46 -c 7 -p fffffe0a\n"
           "\tTo install the 1 DCA-Fs (type 0x46, cage 0x7, fru-id 0x90): \n\t\tseatpart -d -v 2533 -t 46 -c 7 -i 90 "
           "-p fffffe0a\n";
    out << "\nExit status: 0 on success, 1 on every refusal and failure.\n";
}

void printInstallInstructions(std::ostream& out)
{
    out << "For usage: \n\tseatpart --h\n"
           "For install instructions: \n\tseatpart --i\n"
           "seatpart can run independent to base Kavu as long as the install requirement are satisfied:\n\n"
           "Shared libraries you will need:\t(linked to /usr/lib/ or in LD_LIBRARY_PATH)\n"
           "\t1. /opt/lumo/lib/libpalundcl.so\n"
           "\t2. /opt/lumo/lib/libquill.so\n"
           "Daemons used:\n"
           "\t1. palund\tMUST\n"
           "\t2. scribed\tOPTIONAL\tTrace file: /var/lumo/log/tkrtrace.txt\n"
           "Ucode files:\n"
           "\tThe ucode files per frame are gathered into an RPM named zelfix.\n"
           "\tftp zelfix*.rpm to your Kavu, and as root install it: 'rpm -ivh zelfix*.rpm'\n"
           "Last fix:\n"
           "\t12/01/02\tcould not download BPC cause force flag was not ON.\n"
           "\t12/18/02\tadd --i and -lv options for install instructions and list of available versions on this "
           "Kavu.\n"
           "\t03/12/03\tchange input port from decimal to hexadecimal.\n";
}

// Runs in a fixed order: read the words, demand at least one command, open the connection if
// needed, then run one command. With several commands given, the first in the order -lv, -lp, -lf,
// -ld, -d runs and the others are ignored. args[0] is skipped as the program name.
int seatpartMain(const std::vector<std::string>& args, std::ostream& out, const HwsMaker& makeHws, FrameClock& clock)
{
    trace_appl_name = "Inst_Ucode";
    trace_mtms = "seatpart";
    if (args.size() < 2) {
        printSeatUsage(out);
        return SEAT_FAILED;
    }
    Words w;
    // Pointers to members tie a word to its field: flags are set to true, values take the
    // following word. A new word of either kind needs a field in Words and an entry here.
    const std::map<std::string, bool Words::*> flags = {
        {"--force", &Words::force}, {"-d", &Words::download}, {"-lp", &Words::listp}, {"-lf", &Words::listf},
        {"-lv", &Words::listv},     {"-ld", &Words::listif},  {"-a", &Words::all_frame}};
    const std::map<std::string, int32_t Words::*> values = {
        {"-v", &Words::dcfversion}, {"-t", &Words::frutype}, {"-i", &Words::fruid}, {"-c", &Words::frucage}};
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // --h and --i act as soon as they are met, so they win over later words, even wrong ones,
        // but not over an error in an earlier one.
        if (a == "--h") {
            printSeatUsage(out);
            return 0;
        }
        if (a == "--i") {
            printInstallInstructions(out);
            return 0;
        }
        auto f = flags.find(a);
        if (f != flags.end()) {
            w.*(f->second) = true;
            continue;
        }
        // What is left needs a value, so this test comes before the lookup; an unknown word in
        // last place therefore gets "Missing argument.", not "Unknown argument".
        if (i + 1 >= args.size()) return missing(out);
        auto v = values.find(a);
        if (v != values.end()) {
            w.*(v->second) = hexValue(args[++i]);
        } else if (a == "-p") {
            w.vport = uint32_t(hexValue(args[++i]));
        } else {
            out << "Unknown argument: " << a << ".\n";
            printSeatUsage(out);
            return SEAT_FAILED;
        }
    }
    if (!w.listv && !w.listp && !w.listf && !w.listif && !w.download) return missing(out);
    current_hostname = officialLocalhostName();
    bool needHws = w.download || w.listp || w.listf || w.listif;
    std::unique_ptr<HwServrComm> hws;
    if (needHws) {
        try {
            hws = makeHws();
        } catch (int) {
        }
        // makeHws can fail by throwing an int or by returning null; both end in the same message.
        if (!hws) {
            out << "Failed to open connection to hardware-server.\n";
            return SEAT_FAILED;
        }
    }
    // Has to come before steps is built, as hws is null when -lv stands alone.
    if (w.listv) return listVersions(out) ? 0 : SEAT_FAILED;
    SeatSteps steps(hws.get(), out, clock);
    const bool noPort = w.vport == 0xffffffffu;
    if (w.listp) {
        std::vector<uint32_t> vports;
        std::vector<int32_t> ids;
        std::vector<std::string> mtmss;
        int frames = 0;
        int r = listVports(hws.get(), clock, vports, ids, mtmss, frames, out);
        if (r == -20)
            out << "\n Hardware server failed to list BPCs.\n";
        else if (r == -21)
            out << "\n No BPCs attached.\n";
        else if (r != 0)
            out << "\n Undefined error during list of BPCs.\n";
        else {
            out << "\n found " << vports.size() << " BPCs (on " << frames << " frames) 0x:\t";
            for (size_t i = 0; i < vports.size(); ++i)
                out << hx(vports[i]) << " (frame: id=" << hx(ids[i]) << ", mtms=" << mtmss[i]
                    << (i + 1 < vports.size() ? "), " : ")\n");
            if (vports.empty()) out << "\n";
        }
        return r == 0 ? 0 : SEAT_FAILED;
    }
    if (w.listf) {
        if (noPort) return missing(out, "Missing port argument.");
        FruInfo f[MAX_FRU_INFO] = {};
        int n = 0;
        int r = listFrus(hws.get(), steps, w.vport, f, n, out);
        if (r == -11) {
            out << "\n Bpc is not ready to list frus.\n";
        } else if (r != 0) {
            out << "\n Undefined error during list of FRUs.\n";
        } else {
            // The count and the row numbers are in hex, like the other values: 16 FRUs are
            // announced as 10.
            out << "\n found " << hx(n) << " FRUs:\n\tid\ttype\tcage\tucode\n";
            for (int i = 0; i < n; ++i)
                out << hx(i) << ". id: 0x" << hx(f[i].fru_id) << "\ttype: 0x" << hx(f[i].fru_type) << "\tcage: 0x"
                    << hx(f[i].fru_cage) << "\tucode: 0x" << hx(f[i].fru_ucode) << "\n";
        }
        return r == 0 ? 0 : SEAT_FAILED;
    }
    const bool selection = w.frutype != -1 || w.fruid != -1 || w.frucage != -1;
    if (w.listif) {
        // A port, a version and something to look for are all needed: -a or at least one of -t, -i
        // and -c.
        if (noPort || w.dcfversion == -1 || (!selection && !w.all_frame)) return missing(out);
        return check(steps, w, out);
    }
    if (noPort || w.dcfversion == -1) return missing(out);
    // Unlike the check, the install refuses -a with a selection; install relies on this when it
    // takes f[0] straight from the words.
    if (w.all_frame && selection) return missing(out, "Conflicting parameters. Giveup.");
    if (!w.all_frame && !selection) return missing(out);
    return install(steps, w, out);
}
