#ifndef DCFFRU_H
#define DCFFRU_H

// One record of a DCF file: the image of one FRU type and the registers and
// bits its download drives. Field order and widths are those of the file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class DcfFru {
public:
    static constexpr size_t MAX_CODE_FILE_ID = 12;
    static constexpr size_t TOKENS = 28;

    // How reading one record from `tokens` at `pos` ended.
    enum class Read { Record, Comment, End, Bad };

    DcfFru() = default;
    // Reads one record; `pos` moves past what was read. End: no token left
    // where a record begins. Comment: the type's low byte is 0x23 and only
    // that token was taken. Bad: a field is missing, not hexadecimal, does
    // not fit its width, or the file id is longer than 12 characters.
    Read read(const std::vector<std::string>& tokens, size_t& pos);

    // One line of `display` in the stream's current base.
    void display() const;

    // Dcf::DCF_DIR_PATH + code_file_id, or "" when the id could leave the
    // directory (a "/" or a ".." in it, or empty).
    std::string codeFilePath() const;

    uint16_t fru_type = 0;
    std::string code_file_id;
    uint16_t code_level = 0;
    uint8_t feprom_type = 0;
    uint32_t sector_buffer_address = 0;
    uint16_t feprom_pgm_reg = 0;
    uint16_t feprom_pgm_mask = 0;
    uint32_t swap_cmd_reg = 0;
    uint16_t swap_cmd_mask = 0;
    uint32_t feprom_copy_reg = 0;
    uint16_t feprom_copy_mask = 0;
    uint32_t feprom_prg_address = 0;
    uint32_t stop_appl_reg = 0;
    uint16_t stop_appl_mask = 0;
    uint32_t sdes_reg = 0;
    uint16_t sdes_size = 0;
    uint32_t reset_sdes_reg = 0;
    uint16_t reset_sdes_mask = 0;
    uint32_t feprom_erase_reg = 0;
    uint16_t feprom_erase_mask = 0;
    uint32_t this_code_reg = 0;
    uint32_t other_code_reg = 0;
    uint32_t copy_in_progress_reg = 0;
    uint16_t copy_in_progress_mask = 0;
    uint32_t rom_bad_reg = 0;
    uint16_t rom_bad_mask = 0;
    uint32_t init_sector_bufr_reg = 0;
    uint16_t init_sector_bufr_mask = 0;
};

// A hexadecimal token ("0x" allowed) that fits `max`.
bool parseHexToken(const std::string& token, uint64_t max, uint64_t& value);

#endif
