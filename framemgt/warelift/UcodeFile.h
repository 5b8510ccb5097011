#ifndef UCODEFILE_H
#define UCODEFILE_H

// A microcode image file, served either as checked 1024-byte packets
// (readNextPacket) or as one whole 32 KB DSP image (readAllFile). The
// object owns the open file and the DSP buffer. Files are only read.

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

class UcodeFile {
public:
    static constexpr size_t PACKET_SIZE = 1024;
    static constexpr size_t DSP_IMAGE_SIZE = 32768;
    static constexpr size_t HEADER_SIZE = 8;

    // Opens `ucode_file_name` (beneath LUMO_ROOT when that is set); throws
    // ERR_UCODE_OPEN as an int. `code_level` is the low 16 bits of the DCF's.
    UcodeFile(const std::string& ucode_file_name, unsigned long dcf_code_level);
    ~UcodeFile();
    UcodeFile(const UcodeFile&) = delete;
    UcodeFile& operator=(const UcodeFile&) = delete;

    // Back to the first packet; 0 or ERR_UCODE_OPEN.
    int rollback();
    // 0, ERR_PKT_LEVEL, ERR_PKT_SEQUENCE or ERR_PKT_NUMBER. A packet cut
    // short by the end of the file, or whose data would reach past its
    // 1024 bytes, is refused as a packet-number mismatch.
    int readNextPacket();
    void getHeaderFromBuffer();
    // 0, ERR_DSP_SIZE or ERR_ALLOC.
    int readAllFile();

    std::string file_name;
    uint16_t code_level = 0;
    uint8_t packet_number = 0;
    uint8_t sector_number = 0;
    uint32_t sector_address = 0;
    int32_t packet_offset = 0;
    std::ifstream uifs;
    uint8_t packet_id = 0;
    uint8_t sequence_number = 0;
    uint32_t address_or_offset = 0;
    uint16_t code_level_or_data_length = 0;
    const uint8_t* packet_data = nullptr;
    uint8_t pkt[PACKET_SIZE] = {};
    uint16_t fru_type = 0;
    uint16_t byte_count = 0;
    uint16_t pkt_count = 0;
    bool pkt_data_allocated = false;

private:
    std::unique_ptr<uint8_t[]> image;
};

#endif
