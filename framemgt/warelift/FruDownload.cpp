// The FEPROM download of a FRU: sector by sector through its sector buffer,
// with the sector tests and the single- and dual-FEPROM finish.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "BpcCmd.h"
#include "FrameErrors.h"
#include "Fru.h"
#include "HwServrComm.h"
#include "UcodeFile.h"
#include "UcodeMain.h"

namespace {

constexpr uint8_t FEPROM_SINGLE = 0x01;
constexpr uint8_t FEPROM_ERASE_WAIT = 0x02;
// Compare the masked type with the whole constant, because it contains FEPROM_SINGLE: type 0x01
// masked gives 0x01 and is not DSP, while 0x05 and 0x07 are.
constexpr uint8_t FEPROM_DSP = 0x05;   // both bits
constexpr uint8_t PKT_DATA = 0x10, PKT_IMAGE_END = 0x12;   // 0x11 ends a sector

// Errors of the image itself. Sending the same file again would not mend them, so downloadUcode
// returns on them without a second attempt.
bool isImageError(int rc)
{
    return rc == ERR_UCODE_OPEN || rc == ERR_PKT_LEVEL || rc == ERR_PKT_SEQUENCE || rc == ERR_PKT_NUMBER;
}

}  // namespace

// The two macros belong together: four placeholders and four arguments in the same order. The
// arguments name members, so they work only inside Fru methods.
#define FRU_ID_FMT "vp=%x:id=%x:tp=%x:cg=%x"
#define FRU_ID_ARGS bpa_port, unsigned(fru_id), unsigned(fru_type), unsigned(cage_id)

// Loads the image named by the DCF record in at most two attempts, then checks the level. The
// result is both returned and kept in install_rc. The caller must have set the order first, since
// a FRU marked as needing no download returns 0 at once with install_rc unchanged. srcArg is held
// in src and copied to fault_src when a BPC load fails in a way that calls for it.
int Fru::downloadUcode(DcfFru* dcf, long srcArg)
{
    src = int32_t(srcArg);
    fault_src = 0;
    FRU_TRACE(2, "Fru::downloadUcode: " FRU_ID_FMT ":subtp=%x:p-addr=%x:bpa-p=%x:peer-p=%x:ord=%d.", FRU_ID_ARGS,
              unsigned(sub_type), unsigned(fru_port_addr), bpa_port, bpa_sec_port, int(order));
    if (order == ENO_DOWNLOAD_NEEDED) return 0;
    uint8_t ft = dcf->feprom_type;
    bool dsp = (ft & FEPROM_DSP) == FEPROM_DSP;
    // Types with bit 0x01 or 0x04 need redundancy before the load, unless boot mode is forced.
    // Type 0x02 has neither bit and goes straight on; it ends in finishDualFepromLoad.
    if (!force_boot_mode && (ft & FEPROM_DSP) != 0) {
        install_rc = checkRedundancy();
        if (install_rc != 0) {
            // A corrupt FRU is loaded even without redundancy. The failed check does not stick,
            // because each attempt sets install_rc to 0 again.
            if (order != EDOWNLOAD_CORRUPT) {
                FRU_TRACE_DATA(2, 3, nullptr, 0, "Fru::downloadUcode: " FRU_ID_FMT ". Failed redundant check, rc=%d(0x%x)",
                               FRU_ID_ARGS, install_rc, unsigned(install_rc));
                return install_rc;
            }
            FRU_TRACE_DATA(2, 3, nullptr, 0, "Fru::downloadUcode: " FRU_ID_FMT ". Failed redundant check, Fru corrupted - continue.",
                           FRU_ID_ARGS);
        }
    }
    // The image name comes from the DCF: it must name a file of the DCF
    // directory, never one outside it.
    std::string path = dcf->codeFilePath();
    std::unique_ptr<UcodeFile> file;
    try {
        // Thrown as an int so that it takes the same path as an error from the UcodeFile
        // constructor.
        if (path.empty()) throw ERR_UCODE_OPEN;
        // With nothrow, a failed allocation gives a null pointer, tested below, while the
        // constructor's own errors still arrive as int exceptions.
        file.reset(new (std::nothrow) UcodeFile(path, dcf->code_level));
    } catch (int e) {
        FRU_TRACE(2, "Fru::downloadUcode: vp=0x%x. Exception on opening ucode-file=%s, rc=%d (0x%x).", bpa_port,
                  dcf->code_file_id.c_str(), e, unsigned(e));
        install_rc = e;
        return e;
    }
    if (!file) {
        FRU_TRACE(2, "Fru::downloadUcode: " FRU_ID_FMT ". Failed DCF alloc, rc=%d(0x%x).", FRU_ID_ARGS, ERR_ALLOC,
                  unsigned(ERR_ALLOC));
        install_rc = ERR_ALLOC;
        return ERR_ALLOC;
    }
    // A BPR is switched off before its load and switched on again by testFepromSector after the
    // last sector. Statuses up to 0x100 do not stop the load; larger ones are treated as a
    // communication failure.
    if (sub_type == SUB_BPR) {
        const uint8_t off[] = {0x10, 0x00, BPA_CAGE, fru_id};
        int rc = send(bpa_port, BPA_CAGE, off, sizeof off);
        release();
        if (rc > 0x100) {
            FRU_TRACE(2, "Fru::downloadUcode: " FRU_ID_FMT ". Failed on comm during deactivating fru, rc=%u(0x%x).",
                      FRU_ID_ARGS, unsigned(rc), unsigned(rc));
            install_rc = rc;
            return rc;
        }
    }
    bool passed = false;
    for (int retry = 0; retry < 2 && !passed; ++retry) {
        install_rc = 0;
        // The DSP load does its own finish, so success leaves the loop here, without the level
        // test used for the other types.
        if (dsp) {
            install_rc = downloadDspW196(dcf, file.get());
            if (install_rc == 0) {
                passed = true;
                break;
            }
            FRU_TRACE_DATA(2, 3, nullptr, 0, "Fru::downloadUcode: " FRU_ID_FMT ". Failed downloadDspW196, rc=%d(0x%x)",
                           FRU_ID_ARGS, install_rc, unsigned(install_rc));
            continue;
        }
        // A failed attempt leaves the file partway through its packets, so it is rolled back
        // before sectorLoop reads again.
        int rc = file->rollback();
        if (rc != 0) {
            FRU_TRACE(2, "Fru::downloadUcode: " FRU_ID_FMT ". Failed reopen. retry=%d. rc=%u", FRU_ID_ARGS, retry,
                      unsigned(rc));
            install_rc = rc;
            return rc;
        }
        FRU_TRACE(2, "Fru::downloadUcode: " FRU_ID_FMT ". Start regular install. retry=%d.", FRU_ID_ARGS, retry);
        rc = sectorLoop(dcf, file.get(), retry);
        if (isImageError(rc)) {
            install_rc = rc;
            return rc;
        }
        if (rc != 0) {
            install_rc = rc;
            FRU_TRACE(1, "Fru::downloadUcode: " FRU_ID_FMT ". Failed install rc=%d, retry=%d.", FRU_ID_ARGS, rc, retry);
            continue;
        }
        FRU_TRACE(1, "Fru::downloadUcode: " FRU_ID_FMT ". Finished copying program to feprom.", FRU_ID_ARGS);
        // A single FEPROM has no second copy to test first, so the level is read straight from the
        // code now in place. Any failure of that read or comparison becomes ERR_LOAD_LEVEL; the
        // inner status goes to the trace.
        if (ft & FEPROM_SINGLE) {
            rc = testCodeLevel(dcf->this_code_reg, dcf->code_level);
            if (rc != 0) {
                install_rc = ERR_LOAD_LEVEL;
                setFaultSrc();
                FRU_TRACE(1, "Fru::downloadUcode: " FRU_ID_FMT ". Failed testCodeLevel. rc=%d.", FRU_ID_ARGS, rc);
            }
        } else {
            install_rc = finishDualFepromLoad(dcf);
        }
        if (install_rc == 0) {
            FRU_TRACE(1, "Fru::downloadUcode: " FRU_ID_FMT ". Install passed.", FRU_ID_ARGS);
            passed = true;
            break;
        }
        if (isBpcLoadFault(install_rc)) fault_src = src;
        FRU_TRACE(128, "Fru::downloadUcode: " FRU_ID_FMT ". Failed. rc=0x%x. src=%d, retry=%d.", FRU_ID_ARGS,
                  unsigned(install_rc), src, retry);
    }
    if (!passed) {
        FRU_TRACE(128, "Fru::downloadUcode: " FRU_ID_FMT ". No more retries, rc=0x%x. Writting bad-rom to feprom.",
                  FRU_ID_ARGS, unsigned(install_rc));
        // Marks the ROM bad after the last failed attempt. The status of this write is dropped so
        // that install_rc still tells why the load failed.
        bitToRegister(0x11, dcf->rom_bad_reg, uint8_t(dcf->rom_bad_mask), nullptr);
    }
    force_boot_mode = false;
    file.reset();
    // A first attempt may have set fault_src, for example on BPC status 0x53. If the second one
    // passes, nobody is to blame and it is cleared.
    if (install_rc == 0) fault_src = 0;
    return install_rc;
}

// One attempt over the image's packets: 0 when every sector was written,
// programmed and tested; an image error (returned at once by the caller) or
// the failing step's status.
int Fru::sectorLoop(DcfFru* dcf, UcodeFile* file, int retry)
{
    uint8_t ft = dcf->feprom_type;
    // True until the first whole sector has been tested, not just for the first packet; it selects
    // the erase step and the longer BPC waits.
    bool first = true;
    auto stepFailed = [&](const char* what, int rc) {
        if (isBpcLoadFault(rc)) fault_src = src;
        FRU_TRACE(2, "Fru::downloadUcode: " FRU_ID_FMT ". %s, rc=%d, src=%d", FRU_ID_ARGS, what, rc, fault_src);
        return rc;
    };
    uint8_t data[UcodeFile::PACKET_SIZE];
    for (;;) {
        int rc = file->readNextPacket();
        // Only data packets carry a length that was checked against the
        // packet; anything else in the stream is a broken image.
        if (rc == 0 && (file->packet_id < PKT_DATA || file->packet_id > PKT_IMAGE_END)) rc = ERR_PKT_NUMBER;
        if (rc != 0) {
            FRU_TRACE(2, "Fru::downloadUcode: " FRU_ID_FMT ". Failed reading next packet, rc=%d (0x%x).", FRU_ID_ARGS, rc,
                      unsigned(rc));
            return rc;
        }
        // Packet number 0 opens a sector, so the buffer is cleared here, before any of that
        // sector's data goes in. A single FEPROM also has its running application stopped first.
        if (file->packet_number == 0) {
            if (ft & FEPROM_SINGLE) {
                FRU_TRACE(1, "Fru::downloadUcode: " FRU_ID_FMT ", SINGLE. Stop appl from running.", FRU_ID_ARGS);
                rc = bitToRegister(0x11, dcf->stop_appl_reg, uint8_t(dcf->stop_appl_mask), nullptr);
                if (rc != 0) {
                    if (isBpcLoadFault(rc)) fault_src = src;
                    FRU_TRACE(2, "Fru::downloadUcode: vp=%x:id=%x:cg=%x. Failed first pkt sector. rc=%d, src=%d. retry=%d.",
                              bpa_port, unsigned(fru_id), unsigned(cage_id), rc, fault_src, retry);
                    return rc;
                }
                // Gives the application up to 5 s to stop, polling every 100 ms. The load goes on
                // whatever the outcome.
                waitForBitToClear(dcf->stop_appl_reg, uint8_t(dcf->stop_appl_mask), 5000, 100);
                if (sub_type == SUB_BPC && first) sleepMs(5000);
            }
            clearSectorBuffer(dcf->init_sector_bufr_reg, dcf->init_sector_bufr_mask, dcf->sector_buffer_address);
        }
        uint16_t len = file->code_level_or_data_length;
        std::copy(file->packet_data, file->packet_data + len, data);
        // The packet's offset is relative to the buffer: with a buffer at 0x1000 and an offset of
        // 0x80 the data goes to 0x1080.
        rc = bytesToFromRegister(0x14, dcf->sector_buffer_address + file->address_or_offset, data, len);
        if (rc != 0) {
            if (isBpcLoadFault(rc)) fault_src = src;
            FRU_TRACE(2, "Fru::downloadUcode: vp=%x. Failed writing data to sector buffer, rc=%d, src=%d. Do retry=%d.",
                      bpa_port, rc, fault_src, retry);
            return rc;
        }
        int id = file->packet_id;
        // Packets of id 0x10 just fill the buffer. Ids 0x11 and 0x12 carry data as well, so they
        // are written above first and then set off the programming below.
        if (id == PKT_DATA) continue;
        // The sector address goes out low byte first: 0x00012000 is sent as 00 20 01 00.
        uint8_t addr[4] = {uint8_t(file->sector_address), uint8_t(file->sector_address >> 8),
                           uint8_t(file->sector_address >> 16), uint8_t(file->sector_address >> 24)};
        rc = bytesToFromRegister(0x14, dcf->feprom_prg_address, addr, sizeof addr);
        if (rc != 0) return stepFailed("Failed writing data", rc);
        // The SDES block is reset before programming starts, so that the entries checkSDES reads
        // afterwards belong to this sector.
        rc = bitToRegister(0x11, dcf->reset_sdes_reg, uint8_t(dcf->reset_sdes_mask), nullptr);
        if (rc == 0 && waitForBitToClear(dcf->reset_sdes_reg, uint8_t(dcf->reset_sdes_mask), 1000, 100))
            rc = ERR_RESET_SDES;
        if (rc != 0) return stepFailed("Failed writing sdes reg", rc);
        // The first sector begins with an erase. With FEPROM_ERASE_WAIT the erase bit must clear
        // within 20 s before the program bit is sent; without it the erase bit is the sole command
        // for this sector. Later sectors get the program bit alone.
        if (first) {
            rc = bitToRegister(0x11, dcf->feprom_erase_reg, uint8_t(dcf->feprom_erase_mask), nullptr);
            if (rc != 0) return stepFailed("Failed write Feprom erase", rc);
            if (ft & FEPROM_ERASE_WAIT) {
                if (waitForBitToClear(dcf->feprom_erase_reg, uint8_t(dcf->feprom_erase_mask), 20000, 2000))
                    return stepFailed("Failed clear Feprom erase", ERR_ERASE_BIT);
                rc = bitToRegister(0x11, dcf->feprom_pgm_reg, uint8_t(dcf->feprom_pgm_mask), nullptr);
            }
        } else {
            rc = bitToRegister(0x11, dcf->feprom_pgm_reg, uint8_t(dcf->feprom_pgm_mask), nullptr);
        }
        if (rc != 0) return stepFailed("Failed writing pgm bit", rc);
        // The test must finish before the next packet is read, because packet 0 of the next sector
        // clears the buffer being programmed.
        rc = testFepromSector(dcf, first, id);
        if (rc != 0) return stepFailed("Failed testFepromSector()", rc);
        first = false;
        if (id == PKT_IMAGE_END) return 0;
    }
}

// Waits until a sector is programmed and then reads the SDES block for its outcome.
// FEPROM_ERASE_WAIT types are followed by their program bit whatever the sub-type, the BPC by its
// reset acknowledgement, and the rest by polling the SDES register. After the last sector come the
// restart of the BPC, the reactivation of a BPR or the full test of an MDA.
int Fru::testFepromSector(DcfFru* dcf, bool first, int packet_id)
{
    if (dcf->feprom_type & FEPROM_ERASE_WAIT) {
        if (waitForBitToClear(dcf->feprom_pgm_reg, uint8_t(dcf->feprom_pgm_mask), 60000, 1000)) {
            setFaultSrc();
            return ERR_PGM_BIT;
        }
        return checkSDES(dcf->sdes_reg, dcf->sdes_size);
    }
    if (sub_type == SUB_BPC) {
        if (first) sleepMs(1000);
        if (packet_id != PKT_IMAGE_END) {
            int rc = waitForResetAck(130000, 1000);
            return rc != 0 ? rc : checkSDES(dcf->sdes_reg, dcf->sdes_size);
        }
        int rc = waitForResetAck(130000, 2000);
        if (rc != 0) return rc;
        // The BPC restarts on its new code; wait until it reports running.
        const uint8_t status[] = {0x90, 0x00};
        // At most 60 rounds of 5 s, about five minutes plus the commands themselves. Running out
        // of rounds is no error here: the status is overwritten by checkSDES, which decides.
        for (int i = 0; i < 60; ++i) {
            sleepMs(5000);
            rc = send(bpa_port, cage_id, status, sizeof status);
            // Up means exactly 0x80, or the three top bits all set: 0xe5 passes, 0xc0 does not.
            bool up = rc == 0 && replyData() >= 1 && (reply()[0] == 0x80 || (reply()[0] & 0xe0) == 0xe0);
            release();
            if (up) break;
        }
        rc = checkSDES(dcf->sdes_reg, dcf->sdes_size);
        sleepMs(5000);
        return rc;
    }
    sleepMs(1500);
    int rc = waitForSdesAck(30000, 1000, dcf->sdes_reg, dcf->sdes_size);
    if (rc == 0) rc = checkSDES(dcf->sdes_reg, dcf->sdes_size);
    if (rc != 0) return rc;
    if (packet_id != PKT_IMAGE_END) return 0;
    if (sub_type == SUB_BPR) {
        sleepMs(1000);
        const uint8_t status[] = {0x90, 0x00};
        rc = send(bpa_port, BPA_CAGE, status, sizeof status);
        // The BPR is switched on only if the side's status has bit 0x40, the same bit that
        // checkRedundancy reads. Either way the sector counts as good, and a failed reactivation
        // shows in the trace alone.
        if (rc == 0 && replyData() >= 1 && (reply()[0] & 0x40)) {
            release();
            const uint8_t on[] = {0x11, 0x00, BPA_CAGE, fru_id};
            rc = send(bpa_port, BPA_CAGE, on, sizeof on);
            FRU_TRACE(2, "Fru::testFepromSector: vp=%x: reactivating BPR id=0x%x, rc=%u(0x%x).", bpa_port,
                      unsigned(fru_id), unsigned(rc), unsigned(rc));
            sleepMs(1000);
        } else {
            FRU_TRACE(2, "Fru::testFepromSector: vp=%x: Cannot reactivate BPR id=%x rc=0x%x.", bpa_port,
                      unsigned(fru_id), unsigned(rc));
        }
        release();
        return 0;
    }
    if (sub_type == SUB_MDA_BR) return testMdaFullFunction();
    return 0;
}

int Fru::testCodeLevel(uint32_t reg, uint16_t level)
{
    uint8_t b[2] = {0, 0};
    // b starts as zeros, so the trace below prints a defined level even when the read fails. The
    // bytes 12 34 mean 0x1234 for a BPC and 0x3412 for any other FRU.
    int rc = bytesToFromRegister(3, reg, b, 2);
    // The BPC keeps its level big-endian, every other FRU little-endian.
    uint16_t got = sub_type == SUB_BPC ? uint16_t((b[0] << 8) | b[1]) : uint16_t((b[1] << 8) | b[0]);
    FRU_TRACE(1, "Fru::testCodeLevel: vp=0x%x. level=0x%x, dcf-level=0x%x.", bpa_port, unsigned(got), unsigned(level));
    if (rc != 0) return rc;
    return got != level ? ERR_LEVEL : 0;
}

// Reads the SDES block, whose first byte is a count, and returns the first entry that matters, or
// 0. Callers take any nonzero result as a failed step.
int Fru::checkSDES(uint32_t reg, uint16_t size)
{
    // At least one byte is allocated so that b[0] exists even for a size of 0.
    std::vector<uint8_t> b(std::max<size_t>(size, 1), 0);
    int rc = bytesToFromRegister(3, reg, b.data(), size);
    if (rc != 0) return rc;
    // The count comes from the FRU: never look or write past the block.
    int n = b[0];
    int end = std::min<int>(n, size);
    // These four codes are searched through the whole block first, so they win over the codes of
    // the second loop wherever they stand: with 03 30 b1 the result is 0xb1, not 0x30.
    for (int i = 1; i < end; ++i)
        if (b[i] == 0xa2 || b[i] == 0xb1 || b[i] == 0xb2 || b[i] == 0xc2) return b[i];
    for (int i = 1; i < end; ++i) {
        if (b[i] != 0x30 && b[i] != 0x31 && b[i] != 0x35 && b[i] != 0x42) continue;
        int entry = b[i];
        int at = n == 7 ? 7 : n + 1;
        int wrc = ERR_BIT_OP;   // a block too small to take the acknowledgement
        if (at < int(size)) {
            if (n != 7) b[0] = uint8_t(n + 1);
            b[size_t(at)] = 0xb4;
            // The acknowledgement is written back for the FRU to see, but its status is only
            // traced; the entry found is returned regardless.
            wrc = bytesToFromRegister(4, reg, b.data(), size);
        }
        FRU_TRACE_DATA(1, 1, b.data(), int(size), "Fru::checkSDES: vp=0x%x. write 0xb4 to SDES rc=0x%x. return 0x%x",
                       bpa_port, unsigned(wrc), unsigned(entry));
        return entry;
    }
    return 0;
}

// Polls until the BPC answers with the reset status, sleeping before each poll, so at least one is
// sent even with a zero timeout. On a timeout the last poll's status is returned, which is 0 if
// the BPC did answer.
int Fru::waitForResetAck(long timeout, long interval)
{
    timeval start{};
    clock->now(start);
    const uint8_t ack[] = {0xc1, 0x00};
    int rc = 0;
    bool acked = false;
    do {
        sleepMs(interval);
        rc = send(bpa_port, cage_id, ack, sizeof ack);
        release();
        // Here a special status means success, so this test must come before rc is judged as an
        // error.
        if (rc == bpc::ST_RESET_ACK) {
            acked = true;
            break;
        }
    } while (!isTimeout(start, timeout));
    FRU_TRACE(1, "Fru::waitForResetAck: vp=0x%x. after=%d of timeout=%d, interval=%d. rc = %d.", bpa_port,
              int(dNow(start)), int(timeout), int(interval), rc);
    // Answered polls without the acknowledgement are not a failure by
    // themselves: the SDES and level checks that follow decide.
    return acked ? 0 : rc;
}

int Fru::waitForSdesAck(long timeout, long interval, uint32_t reg, uint16_t size)
{
    timeval start{};
    clock->now(start);
    for (;;) {
        sleepMs(interval);
        int rc = bytesToFromRegister(0x13, reg, nullptr, size);
        // A good answer counts even when it arrives after the timeout; otherwise the status of the
        // last poll is returned.
        if (rc == 0 || isTimeout(start, timeout)) return rc;
    }
}

// Finishes a load into the idle FEPROM in an order that must hold: verify the new code there, swap
// to it, verify that it runs, and only then copy it over the old code. Until the copy starts, the
// previous level still exists on the other side.
int Fru::finishDualFepromLoad(DcfFru* dcf)
{
    if (testCodeLevel(dcf->other_code_reg, dcf->code_level) != 0) {
        FRU_TRACE_DATA(2, 3, nullptr, 0, "Fru::finishDualFepromLoad: vp=0x%x. Failed level testing. rc=%u.", bpa_port,
                       unsigned(ERR_LOAD_LEVEL));
        setFaultSrc();
        return ERR_LOAD_LEVEL;
    }
    bitToRegister(0x11, dcf->swap_cmd_reg, uint8_t(dcf->swap_cmd_mask), nullptr);
    // A fixed 20 s for the restart after the swap, then up to 60 s more of polling.
    sleepMs(20000);
    int rc = waitForSdesAck(60000, 2000, dcf->sdes_reg, dcf->sdes_size);
    if (rc != 0) {
        FRU_TRACE_DATA(2, 3, nullptr, 0, "Fru::finishDualFepromLoad: vp=0x%x. Failed SDES Ack testing. rc=%u.", bpa_port,
                       unsigned(rc));
        return rc;
    }
    rc = checkSDES(dcf->sdes_reg, dcf->sdes_size);
    if (rc != 0) {
        FRU_TRACE_DATA(2, 3, nullptr, 0, "Fru::finishDualFepromLoad: vp=0x%x. Failed SDES checksum testing. rc=%u.",
                       bpa_port, unsigned(rc));
        return rc;
    }
    // this_code_reg must now show the new level; if it still shows the old one, the swap did not
    // take effect. The swap command's own status is not looked at, so this is where its failure
    // surfaces.
    if (testCodeLevel(dcf->this_code_reg, dcf->code_level) != 0) {
        FRU_TRACE_DATA(2, 3, nullptr, 0, "Fru::finishDualFepromLoad: vp=0x%x. Failed swap feprom testing. rc=%u.",
                       bpa_port, unsigned(ERR_SWAP));
        setFaultSrc();
        return ERR_SWAP;
    }
    // Sent only once the new code is known to run. It is operation 0x12 on the bit that
    // downloadUcode writes with 0x11 after a failed load.
    bitToRegister(0x12, dcf->rom_bad_reg, uint8_t(dcf->rom_bad_mask), nullptr);
    bitToRegister(0x11, dcf->feprom_copy_reg, uint8_t(dcf->feprom_copy_mask), nullptr);
    // The copy gets 30 s before its progress bit is polled, since a bit not yet raised would look
    // like a finished copy. With the 120 s below, the copy has about 150 s in all.
    sleepMs(30000);
    FRU_TRACE(1, "Fru::finishDualFepromLoad: vp=0x%x. reg addr=0x%x, mask=0x%x.", bpa_port, dcf->copy_in_progress_reg,
              unsigned(dcf->copy_in_progress_mask));
    if (waitForBitToClear(dcf->copy_in_progress_reg, uint8_t(dcf->copy_in_progress_mask), 120000, 3000)) {
        FRU_TRACE(1, "Fru::finishDualFepromLoad: vp=0x%x. Failed copy bit clear testing. rc=%u.", bpa_port,
                  unsigned(ERR_COPY_BIT));
        setFaultSrc();
        return ERR_COPY_BIT;
    }
    // The same register as in the first test, but after the swap and copy it vouches for the
    // copied side.
    if (testCodeLevel(dcf->other_code_reg, dcf->code_level) != 0) {
        FRU_TRACE(1, "Fru::finishDualFepromLoad: vp=0x%x. Failed copied feprom level testing. rc=%u.", bpa_port,
                  unsigned(ERR_COPY_LEVEL));
        setFaultSrc();
        return ERR_COPY_LEVEL;
    }
    // These two FRU types also carry a DSP FEPROM, loaded last, and its status becomes the result
    // of the whole finish.
    if (dcf->fru_type == 0x46 || dcf->fru_type == 0x4c) {
        rc = downloadMdaDspFeprom();
        FRU_TRACE(1, "Fru::finishDualFepromLoad: vp=0x%x. downloadMdaDsp. rc=%u.", bpa_port, unsigned(rc));
        return rc;
    }
    return 0;
}
