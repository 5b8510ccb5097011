// The DSP image load through command 0xad, the MDA DSP copy of a DCA and
// the MDA full-function test.
#include <algorithm>

#include "BpcCmd.h"
#include "FrameErrors.h"
#include "Fru.h"
#include "HwServrComm.h"
#include "HwWire.h"
#include "UcodeFile.h"
#include "UcodeMain.h"

namespace {

// Brings new DSP code onto a FRU in two ways and tests the outcome. downloadDspW196 walks an image
// record by record and watches status bits through the register methods, while
// downloadMdaDspFeprom lets the hardware copy a level it already holds and polls that copy. Both
// finish with testMdaFullFunction. Commands sent directly from here leave their reply in the
// shared HwServrComm payload, which must be read before release() and released before the next
// command.
constexpr uint8_t CMD_DSP = 0xad;
constexpr uint8_t CMD_FULL_FUNCTION = 0x93;
constexpr int FULL_FUNCTION_DATA = 9;   // data bytes of a 0x93 answer
constexpr uint8_t SEL_EMBEDDED_LEVEL = 0, SEL_START_COPY = 1, SEL_COPY_PROGRESS = 2, SEL_UPDATE_RESULT = 3;

// Gives the FRU's own bit in the last data byte of a 0x93 answer. The 0 for other IDs makes
// testMdaFullFunction succeed without sending a command.
uint8_t fullFunctionMask(uint8_t id)
{
    switch (id) {
    case 0x98: return 0x01;
    case 0x99: return 0x02;
    case 0xc8: return 0x04;
    case 0xc9: return 0x08;
    default: return 0;
    }
}

}  // namespace

// Failure exit once records are being sent: sub-command 0x11 sets the bad-ROM bit and two zero
// bytes go to the sector buffer. Both results are dropped so that the caller gets the rc that
// caused the failure.
int Fru::dspFail(DcfFru* dcf, int rc)
{
    bitToRegister(0x11, dcf->rom_bad_reg, uint8_t(dcf->rom_bad_mask), nullptr);
    uint8_t zero[2] = {0, 0};
    bytesToFromRegister(0x14, dcf->sector_buffer_address, zero, 2);
    return rc;
}

// File type and level are checked before any register is touched. Failures ahead of the first
// record return directly; from then on they leave through dspFail.
int Fru::downloadDspW196(DcfFru* dcf, UcodeFile* file)
{
    int rc = file->readAllFile();
    if (rc != 0) return rc;
    if (file->fru_type != dcf->fru_type) {
        FRU_TRACE(1, "downloadDspW196: Failure - UcodeFile::fruType=0x%x while DcfFru::fruType=0x%x. returned %u (0x%x).",
                  unsigned(file->fru_type), unsigned(dcf->fru_type), unsigned(ERR_DSP_TYPE), unsigned(ERR_DSP_TYPE));
        return ERR_DSP_TYPE;
    }
    if (file->code_level != dcf->code_level) {
        FRU_TRACE(1, "downloadDspW196: Failure - UcodeFile::codeLevel=0x%x while DcfFru::codeLevel=0x%x. returned %u (0x%x).",
                  unsigned(file->code_level), unsigned(dcf->code_level), unsigned(ERR_PKT_LEVEL),
                  unsigned(ERR_PKT_LEVEL));
        return ERR_PKT_LEVEL;
    }
    uint8_t maxLen = 0;
    rc = bytesToFromRegister(3, dcf->sdes_reg, &maxLen, 1);
    if (rc != 0) {
        FRU_TRACE(1, "downloadDspW196: Failure - read sdes register returned %u (0x%x).", unsigned(rc), unsigned(rc));
        return rc;
    }
    // A timeout of 0 means one read in practice: bitToRegister settles for a second, so the time
    // is already up when the loop first checks it.
    if (waitForBitToClear(dcf->swap_cmd_reg, uint8_t(dcf->swap_cmd_mask), 0, 10)) {
        FRU_TRACE(1, "downloadDspW196: Failure - bit swap_cmd didn't clear. return %u (0x%x).", unsigned(ERR_DSP_SWAP_COPY),
                  unsigned(ERR_DSP_SWAP_COPY));
        return ERR_DSP_SWAP_COPY;
    }
    // The loop and the final check read this bit as the verdict on the load, so one left set from
    // before would fail a good image.
    rc = bitToRegister(0x12, dcf->rom_bad_reg, uint8_t(dcf->rom_bad_mask), nullptr);
    if (rc != 0) {
        FRU_TRACE(1, "downloadDspW196: Failure - clear bad ROM bit returned %u (0x%x).", unsigned(rc), unsigned(rc));
        return rc;
    }
    const uint8_t* img = file->packet_data;
    const size_t size = UcodeFile::DSP_IMAGE_SIZE;
    size_t o = 0;
    unsigned n = 0;
    bool first = true;
    do {
        // The first byte of a record is its length. A 0 marks a program record of 4 bytes; any
        // other L occupies L + 3 bytes, so 16 takes 19.
        uint8_t L = img[o];
        if (L > maxLen) return dspFail(dcf, ERR_DSP_RECORD);
        size_t recLen = L == 0 ? 4 : size_t(L) + 3;
        // The header's counts are the image's word: a record that would run
        // past the 32 KB image is refused, not sent.
        if (o + recLen > size) return dspFail(dcf, ERR_DSP_RECORD);
        if (L == 0) {
            // Sent from a copy because bytesToFromRegister writes the reply back into the buffer
            // it is given, and the image must stay unchanged.
            uint8_t rec[4] = {img[o], img[o + 1], img[o + 2], img[o + 3]};
            rc = bytesToFromRegister(0x14, dcf->feprom_prg_address, rec, 4);
            if (rc == 0) rc = bitToRegister(0x12, dcf->feprom_pgm_reg, uint8_t(dcf->feprom_pgm_mask), nullptr);
            if (rc == 0 && waitForBitToClear(dcf->feprom_pgm_reg, uint8_t(dcf->feprom_pgm_mask), 0, 30))
                rc = ERR_DSP_PGM;
            if (rc == 0) {
                // Bytes 1 and 2 hold the swap time in milliseconds, low byte first: 0x2c 0x01
                // gives 300, with a poll interval of 30.
                long t = wire::get16le(img + o + 1);
                // A swap time below 10 ms must not poll without a pause.
                long interval = std::max(t / 10, 1L);
                if (waitForBitToClear(dcf->swap_cmd_reg, uint8_t(dcf->swap_cmd_mask), t, interval)) rc = ERR_DSP_SWAP;
            }
            if (rc == 0) {
                bool bad = false;
                rc = bitToRegister(3, dcf->rom_bad_reg, uint8_t(dcf->rom_bad_mask), &bad);
                if (rc == 0 && bad) rc = ERR_ROM_BAD;
            }
        } else {
            rc = writeToDspRegister(img + o, uint16_t(recLen));
            if (rc == bpc::ST_DSP_PGM)
                rc = ERR_DSP_PGM;
            else if (rc == bpc::ST_DSP_SWAP)
                rc = ERR_DSP_SWAP;
            else if (rc == bpc::ST_DSP_ROM)
                rc = ERR_ROM_BAD;
        }
        if (first) {
            first = false;
            bool copying = false;
            rc = bitToRegister(3, dcf->feprom_copy_reg, uint8_t(dcf->feprom_copy_mask), &copying);
            if (rc == 0 && copying) {
                uint8_t zero[2] = {0, 0};
                rc = bytesToFromRegister(0x14, dcf->sector_buffer_address, zero, 2);
            }
        }
        // The loop stops at the packet count, the byte count or the image end, whichever comes
        // first. The test stands at the bottom, so one record is handled even if the counts are 0.
        ++n;
        o += recLen;
        if (rc != 0) return dspFail(dcf, rc);
    } while (n < file->pkt_count && o < file->byte_count && o < size);

    if (waitForBitToClear(dcf->feprom_copy_reg, uint8_t(dcf->feprom_copy_mask), 0, 10))
        return dspFail(dcf, ERR_DSP_SWAP_COPY);
    bool bad = false;
    rc = bitToRegister(3, dcf->rom_bad_reg, uint8_t(dcf->rom_bad_mask), &bad);
    if (rc == 0 && bad) rc = ERR_ROM_BAD;
    if (rc != 0) return dspFail(dcf, rc);
    bool resetSdes = false;
    rc = bitToRegister(3, dcf->reset_sdes_reg, uint8_t(dcf->reset_sdes_mask), &resetSdes);
    if (rc != 0) return dspFail(dcf, rc);
    uint8_t lv[2] = {0, 0};
    rc = bytesToFromRegister(3, dcf->this_code_reg, lv, 2);
    if (rc != 0) return dspFail(dcf, rc);
    uint16_t level = wire::get16le(lv);
    if (resetSdes) rc = level;
    if (rc == 0 && level != dcf->code_level) rc = ERR_DSP_LEVEL;
    if (rc == 0) rc = testMdaFullFunction();
    return rc == 0 ? 0 : dspFail(dcf, rc);
}

// Copies only if the installed and embedded levels differ and the MDA is redundant; otherwise it
// returns 0 and changes nothing. After the copy, the level is read again and must equal the
// embedded one.
int Fru::downloadMdaDspFeprom()
{
    // The level, redundancy and copy commands name their target as the FRU ID plus 8, so 0x98 is
    // sent as 0xa0.
    uint8_t m = uint8_t(fru_id + 8);
    // A level from bytes 0-3 of the reply now held; 0, or the failure traced.
    auto takeLevel = [&](int rc, const char* what, uint16_t& level) {
        // A short reply counts as a failure. Of the four bytes only the low 16 bits are kept: 00
        // 00 12 34 gives 0x1234.
        if (rc == 0 && replyData() < 4) rc = ERR_FRU_INFO;
        if (rc == 0)
            level = uint16_t(wire::get32be(reply()));
        else
            FRU_TRACE_DATA(2, 3, nullptr, 0, "Fru::downloadMdaDspFeprom: vp=0x%x. %s failed, rc=0x%x.", bpa_port, what,
                           unsigned(rc));
        release();
        return rc;
    };
    auto dsp = [&](uint8_t sel) {
        const uint8_t cmd[] = {CMD_DSP, 0x00, cage_id, m, sel};
        return send(bpa_port, cage_id, cmd, sizeof cmd);
    };
    const uint8_t readLevel[] = {0xa2, 0x00, cage_id, m};
    uint16_t rq = 0, rd = 0, now = 0;
    int rc = takeLevel(send(bpa_port, cage_id, readLevel, sizeof readLevel), "Read code level", rq);
    if (rc != 0) return rc;
    rc = takeLevel(dsp(SEL_EMBEDDED_LEVEL), "Read embedded code level", rd);
    if (rc != 0) return rc;
    // An installed level of 0xfffe never counts as up to date, even if the embedded level reads
    // the same.
    if (rq != 0xfffe && rq == rd) return 0;
    const uint8_t redundancy[] = {0x9b, 0x00, cage_id, m};
    rc = send(bpa_port, cage_id, redundancy, sizeof redundancy);
    release();
    if (rc == bpc::ST_NOT_REDUNDANT) {
        FRU_TRACE_DATA(2, 3, nullptr, 0, "Fru::downloadMdaDspFeprom: vp=0x%x. Read not redundant, skip install return 0.",
                       bpa_port);
        return 0;
    }
    if (rc != 0) {
        FRU_TRACE_DATA(2, 3, nullptr, 0, "Fru::downloadMdaDspFeprom: vp=0x%x. Read redundancy failed, rc=%u (0x%x).",
                       bpa_port, unsigned(rc), unsigned(rc));
        return rc;
    }
    rc = dsp(SEL_START_COPY);
    release();
    if (rc != 0) {
        FRU_TRACE_DATA(2, 3, nullptr, 0, "Fru::downloadMdaDspFeprom: vp=0x%x. Start copy program failed, rc=0x%x.",
                       bpa_port, unsigned(rc));
        return rc;
    }
    bool running = true;
    // Six polls, each after 10 s, give the copy about a minute. A failed or empty poll also ends
    // the loop with running false, and the result query below then decides.
    for (int i = 0; i < 6 && running; ++i) {
        sleepMs(10000);
        rc = dsp(SEL_COPY_PROGRESS);
        bool ok = rc == 0 && replyData() >= 1;
        running = ok && reply()[0] != 0;
        release();
        if (!ok) break;
    }
    // A copy still running after the last poll has not been seen to finish:
    // it is a failed copy, not a success.
    if (running) {
        FRU_TRACE_DATA(2, 3, nullptr, 0, "Fru::downloadMdaDspFeprom: vp=0x%x. Copy code failed, rc=0x%x.", bpa_port,
                       unsigned(rc));
        return ERR_DSP_PGM;
    }
    rc = dsp(SEL_UPDATE_RESULT);
    if (rc != 0 || replyData() < 1) {
        if (rc == 0) rc = ERR_FRU_INFO;
        release();
        return rc;
    }
    // Kept in a local because release() gives up the payload that reply() points into.
    bool failed = reply()[0] != 0;
    release();
    if (failed) {
        FRU_TRACE_DATA(2, 3, nullptr, 0, "Fru::downloadMdaDspFeprom: vp=0x%x. DSP update failed, rc=0x%x.", bpa_port,
                       unsigned(ERR_ROM_BAD));
        return ERR_ROM_BAD;
    }
    rc = testMdaFullFunction();
    if (rc != 0) return rc;
    rc = takeLevel(send(bpa_port, cage_id, readLevel, sizeof readLevel), "Confirm code level", now);
    if (rc != 0) return rc;
    if (now != rd) {
        FRU_TRACE_DATA(2, 3, nullptr, 0, "Fru::downloadMdaDspFeprom: vp=0x%x. Code don't match rq=0x%x:rd=0x%x rc=0x%x.",
                       bpa_port, unsigned(rd), unsigned(now), unsigned(ERR_DSP_LEVEL));
        return ERR_DSP_LEVEL;
    }
    return 0;
}

// Returns 0 once the FRU's bit is seen, otherwise the outcome of the last try: the send error, or
// 1 for a clear bit or an answer of another length. The six waits add up to 30 s.
int Fru::testMdaFullFunction()
{
    uint8_t mask = fullFunctionMask(fru_id);
    // A FRU without a full-function bit (the BPA's own MDA) has nothing the
    // 0x93 answer could show: there is nothing to wait for.
    if (mask == 0) return 0;
    const uint8_t cmd[] = {CMD_FULL_FUNCTION, 0x00, cage_id};
    int result = 1;
    for (int i = 0; i < 6; ++i) {
        sleepMs(5000);
        int rc = send(bpa_port, cage_id, cmd, sizeof cmd);
        if (rc != 0) {
            result = rc;
        } else if (replyData() == FULL_FUNCTION_DATA) {
            // Byte 8 is the last of the nine data bytes. For ID 0xc8 the mask is 0x04, so 0x05
            // passes and 0x03 does not.
            result = (reply()[8] & mask) != 0 ? 0 : 1;
            FRU_TRACE_DATA(2, 3, hwsrvr_comm->payload, hwsrvr_comm->payload_length,
                           "Fru::testMdaFullFunction: vp=0x%x. Check full function, rc=0x%x.", bpa_port,
                           unsigned(result));
        } else {
            result = 1;   // an answer of another length shows nothing
        }
        release();
        if (result == 0) break;
    }
    return result;
}
