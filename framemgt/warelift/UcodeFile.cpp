/*
 * Serves a microcode image from one stream that the constructor opens. In packet mode each call
 * fills the object's own buffer and checks it against counters left by the previous call, so
 * packets must be taken in file order and packet_data used before the next read. In whole-image
 * mode the data lives in a separate buffer that the object also owns. Both modes close the stream
 * at the end of the image; rollback() reopens it and resets the counters.
 */
#include "UcodeFile.h"

#include <new>

#include "FrameErrors.h"
#include "HwWire.h"
#include "LumoPath.h"
#include "UcodeMain.h"

namespace {

constexpr uint8_t PKT_FIRST_SECTOR = 1;
constexpr uint8_t PKT_NEXT_SECTOR = 2;
constexpr uint8_t PKT_DATA = 16;
constexpr uint8_t PKT_SECTOR_END = 17;
constexpr uint8_t PKT_IMAGE_END = 18;

}  // namespace

UcodeFile::UcodeFile(const std::string& name, unsigned long dcf_code_level)
    : file_name(name), code_level(uint16_t(dcf_code_level))
{
    FRU_TRACE(1, "UcodeFile: file=%s, level=%x.", file_name.c_str(), unsigned(code_level));
    uifs.open(lumo::path(file_name), std::ios::binary);
    if (!uifs.is_open()) {
        FRU_TRACE(32, "UcodeFile: Failed to open file=%s, level=%x. rc=%d", file_name.c_str(),
                  unsigned(code_level), ERR_UCODE_OPEN);
        throw ERR_UCODE_OPEN;
    }
}

UcodeFile::~UcodeFile() = default;

int UcodeFile::rollback()
{
    // After the last packet the stream is already closed, so this close() sets failbit; clear()
    // removes that and any end-of-file state before the reopen.
    uifs.close();
    uifs.clear();
    uifs.open(lumo::path(file_name), std::ios::binary);
    if (!uifs.is_open()) {
        FRU_TRACE(32, "UcodeFile::rollback: Failed to reopen file=%s, level=%x. rc=%d", file_name.c_str(),
                  unsigned(code_level), ERR_UCODE_OPEN);
        return ERR_UCODE_OPEN;
    }
    packet_number = sector_number = 0;
    // packet_data may point into image, so it is nulled along with the buffer being freed.
    image.reset();
    pkt_data_allocated = false;
    packet_data = nullptr;
    return 0;
}

void UcodeFile::getHeaderFromBuffer()
{
    // Offset 0 reads the packet's first header and sets packet_data to byte 8; offset 8 reads a
    // second one and sets it to byte 16.
    const uint8_t* h = pkt + packet_offset;
    packet_id = h[0];
    sequence_number = h[1];
    address_or_offset = wire::get32le(h + 2);
    code_level_or_data_length = wire::get16le(h + 6);
    packet_data = h + HEADER_SIZE;
}

int UcodeFile::readNextPacket()
{
    // On a closed stream got stays 0, so a call after the image-end packet is refused like a short
    // read.
    size_t got = 0;
    if (uifs.is_open()) {
        uifs.read(reinterpret_cast<char*>(pkt), PACKET_SIZE);
        got = size_t(uifs.gcount());
    }
    if (got < PACKET_SIZE) {
        // Nothing fresh in the buffer: never parse what an earlier packet left.
        FRU_TRACE(32, "UcodeFile::readNextPacket: Error in Corrective Service file %s - packet number does not match. rc=%d",
                  file_name.c_str(), ERR_PKT_NUMBER);
        return ERR_PKT_NUMBER;
    }
    packet_offset = 0;
    getHeaderFromBuffer();
    FRU_TRACE(1, "UcodeFile::readNextPacket: packet_id=%u, packet_number=%u, sequence_number=%u.",
              unsigned(packet_id), unsigned(packet_number), unsigned(sequence_number));
    bool newSector = false;
    if (packet_id == PKT_FIRST_SECTOR || packet_id == PKT_NEXT_SECTOR) {
        FRU_TRACE(1, "UcodeFile::readNextPacket: new sector.");
        sector_address = address_or_offset;
        if (packet_id == PKT_FIRST_SECTOR && code_level_or_data_length != code_level) {
            FRU_TRACE(32, "UcodeFile::readNextPacket: Error in Corrective Service file %s - code level does not match. rc=%d",
                      file_name.c_str(), ERR_PKT_LEVEL);
            return ERR_PKT_LEVEL;
        }
        // Counted before the comparison: after a first sector numbered 0, the next sector must
        // carry sequence number 1.
        if (packet_id == PKT_NEXT_SECTOR) ++sector_number;
        if (sequence_number != sector_number) {
            FRU_TRACE(32, "UcodeFile::readNextPacket: Error in Corrective Service file %s - sequence number does not match. rc=%d",
                      file_name.c_str(), ERR_PKT_SEQUENCE);
            return ERR_PKT_SEQUENCE;
        }
        packet_offset = HEADER_SIZE;
        getHeaderFromBuffer();
        newSector = true;
    }
    if (packet_id == PKT_IMAGE_END) uifs.close();
    if (packet_id != PKT_DATA && packet_id != PKT_SECTOR_END && packet_id != PKT_IMAGE_END) return 0;
    // The cast wraps 255 to 0, matching the one-byte sequence number in the header.
    packet_number = newSector ? 0 : uint8_t(packet_number + 1);
    // Data may take 1016 bytes after one header, 1008 after two.
    size_t room = PACKET_SIZE - size_t(packet_offset) - HEADER_SIZE;
    if (sequence_number != packet_number || code_level_or_data_length > room) {
        FRU_TRACE(32, "UcodeFile::readNextPacket: Error in Corrective Service file %s - packet number does not match. rc=%d",
                  file_name.c_str(), ERR_PKT_NUMBER);
        return ERR_PKT_NUMBER;
    }
    return 0;
}

int UcodeFile::readAllFile()
{
    // A second try of a DSP load finds the file closed by the first.
    if (!uifs.is_open()) uifs.open(lumo::path(file_name), std::ios::binary);
    // A file that did not open makes tellg() return -1, which the size test below turns into
    // ERR_DSP_SIZE.
    uifs.clear();
    uifs.seekg(0, std::ios::end);
    std::streamoff size = uifs.tellg();
    if (size != std::streamoff(DSP_IMAGE_SIZE)) return ERR_DSP_SIZE;
    image.reset(new (std::nothrow) uint8_t[DSP_IMAGE_SIZE]);
    if (!image) return ERR_ALLOC;
    pkt_data_allocated = true;
    packet_data = image.get();
    uifs.seekg(0, std::ios::beg);
    uifs.read(reinterpret_cast<char*>(image.get()), DSP_IMAGE_SIZE);
    bool whole = size_t(uifs.gcount()) == DSP_IMAGE_SIZE;
    uifs.close();
    // The file changed under us: what was read is not the image.
    if (!whole) return ERR_DSP_SIZE;
    // The first seven bytes double as a header; the level read from it replaces the one given to
    // the constructor.
    fru_type = image[0];
    byte_count = wire::get16le(image.get() + 1);
    pkt_count = wire::get16le(image.get() + 3);
    code_level = wire::get16le(image.get() + 5);
    return 0;
}
