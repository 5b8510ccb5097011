// Adapter microcode download: the image file goes into the CEC's table 8
// inside a download window; the service processor loads it at the CEC's
// next start.
#include <fstream>
#include <iterator>
#include <string>

#include "CSP_MSGs.h"
#include "CspInit.h"
#include "CspTables.h"
#include "CspUcodeUpdate.h"
#include "InitGlobals.h"
#include "InitLog.h"
#include "LumoPath.h"
#include "TKR_Glob.h"

using namespace csptable;

namespace {
// The file: a header that is not sent, then the image.
constexpr size_t HEADER_BYTES = 600;
constexpr unsigned BLOCK_BYTES = 1024;
constexpr unsigned BLOCKS = 128;
constexpr size_t IMAGE_BYTES = size_t(BLOCKS) * BLOCK_BYTES;

int fr(const loc_id_t& l) { return int(l.frame); }
int cg(const loc_id_t& l) { return int(l.uid); }

}  // namespace

int CSPInit::writeAdapterUcode(const char* level)
{
    const char* me = "writeAdapterUcode";
    const std::string lv = level != nullptr ? level : "";
    // The level names a file: the pending list refuses bad ones already,
    // but this is where the path is built.
    if (!UcodeUpdate::validLevel(lv)) {
        tracef("%s: refused microcode level \"%s\" for f%d-%d\n", me, lv.c_str(), fr(locid), cg(locid));
        return -1;
    }
    const std::string path = lumo::path("/var/lumo/correctiveservice/adapter/" + lv + ".ucode");
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        tracef("%s: The file %s is not exists\n", me, path.c_str());
        return -1;
    }
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        tracef("%s: The file %s is not exists\n", me, path.c_str());
        return -1;
    }
    // A shorter file holds no whole image: flashing it would send what lies
    // past the end of the buffer.
    if (data.size() < HEADER_BYTES + IMAGE_BYTES) {
        tracef("%s: The file %s is too short (%d bytes, need %d)\n", me, path.c_str(), int(data.size()),
               int(HEADER_BYTES + IMAGE_BYTES));
        return -1;
    }
    buffer.swap(data);
    const int uses = CS.beginWindow(locid, &windowGen);
    downloadWindowOpened = true;
    tracef("%s: send CspBeginDownload with timeout %d seconds, window use count is %d\n", me, int(WINDOW_SECONDS),
           uses);
    pkt.CspBeginDownload(locid, WINDOW_SECONDS, UCODE_BEGIN, 0);
    noteBeginSent();
    addACK(BEGIN_DLOAD, 8);
    pkt.QueueRequests(0);
    return 0;
}

void CSPInit::writeUcodeImage()
{
    const char* me = "CSPInit::writeUcodeImage";
    if (buffer.size() < HEADER_BYTES + IMAGE_BYTES) {
        tracef("%s: no microcode image for f%d-%d\n", me, fr(locid), cg(locid));
        changeState(me, CSP_INIT_ERRORS);
        releaseWindow();
        return;
    }
    pkt.OpenWriteTable(locid, UCODE, 0, unsigned(IMAGE_BYTES), OPEN_CLEAR, 0, 0);
    const auto* image = reinterpret_cast<const unsigned char*>(buffer.data()) + HEADER_BYTES;
    for (unsigned k = 0; k < BLOCKS; ++k)
        pkt.WriteTableEntries(locid, UCODE, BLOCK_BYTES * k, BLOCK_BYTES, image + size_t(BLOCK_BYTES) * k, 0, 0);
    addACK(TBL_OPEN, UCODE);
    addACK(TBL_WRITE, UCODE);  // one entry for all the block writes
    pkt.QueueRequests(0);
}

void CSPInit::ucodeBlockReply(CSP2_MSG* m)
{
    const char* me = "CSPInit::TableWriteResp";
    if (m == nullptr || m->returncode != 0) {
        CSPpktError(m);
        ++UcodeTableWriteErrors;
        changeState(me, CSP_INIT_ERRORS);
        // No close follows: the window use goes back now.
        releaseWindow();
    } else {
        ++UcodeTableWriteCounts;
    }
    if (unsigned(UcodeTableWriteCounts + UcodeTableWriteErrors) == BLOCKS) removeACK(TBL_WRITE, UCODE);
    if (unsigned(UcodeTableWriteCounts) != BLOCKS || UcodeTableWriteErrors != 0) return;
    pkt.CloseTableEntries(locid, UCODE, COMMIT, CLOSE_DONE, 0);
    addACK(TBL_CLOSE, UCODE);
    pkt.QueueRequests(0);
    releaseWindow();
}

void CSPInit::ucodeCommitted()
{
    const char* me = "CSPInit::TableCloseResp";
    if (UcodeTableWriteErrors != 0) return;
    CS.changeUcodeLevel(locid);
    adapterUcodeDownloading = false;
    UcodeUpdate().ucodeUpdate(int(locid.frame), int(locid.uid));
    CS.changePendingLevel(locid, "");
    changeCecState(me, IPL_READY);
    changeState(me, CSP_INIT);
    tracef("%s: FINISH UCODE DOWNLOAD for f%d-%d, YOU CAN POWER OFF, then ON the CEC NOW \n", me, fr(locid),
           cg(locid));
}
