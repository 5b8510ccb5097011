/*
 * Turns hexadecimal text tokens into one download record and gives back the path of its image
 * file. Reading goes field by field through a shared position that moves past accepted tokens, and
 * the record is built in a local copy, so the object changes after a complete read and not before.
 * The path is checked when it is asked for, not when the id is read.
 */
#include "DcfFru.h"

#include <iostream>

#include "Dcf.h"

// A bare "0x" fails because the prefix is dropped only when a digit position follows it; the "x"
// is then refused as a digit. An empty token fails too, and `value` is untouched on failure.
bool parseHexToken(const std::string& token, uint64_t max, uint64_t& value)
{
    size_t i = 0;
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) i = 2;
    if (i == token.size()) return false;
    uint64_t v = 0;
    for (; i < token.size(); ++i) {
        char c = token[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * 16 + uint64_t(d);
        // Testing after every digit stops a long token early: with max 0xffff, "10000" fails at
        // its fifth digit, while "00012" passes as 0x12.
        if (v > max) return false;
    }
    value = v;
    return true;
}

namespace {

// The default limit is the largest value of an unsigned T, 0xffff for uint16_t. Position and field
// change only on success.
template <typename T>
bool take(const std::vector<std::string>& tokens, size_t& pos, T& field, uint64_t max = T(~T(0)))
{
    uint64_t v = 0;
    if (pos >= tokens.size() || !parseHexToken(tokens[pos], max, v)) return false;
    ++pos;
    field = T(v);
    return true;
}

}  // namespace

DcfFru::Read DcfFru::read(const std::vector<std::string>& tokens, size_t& pos)
{
    if (pos >= tokens.size()) return Read::End;
    DcfFru r;
    if (!take(tokens, pos, r.fru_type)) return Read::Bad;
    if ((r.fru_type & 0xff) == 0x23) return Read::Comment;
    // The file id is taken as raw text; codeFilePath does the check of its content.
    if (pos >= tokens.size() || tokens[pos].size() > MAX_CODE_FILE_ID) return Read::Bad;
    r.code_file_id = tokens[pos++];
    // Read at 32 bits so that a wide value is accepted: 0x101 passes and is kept as 1.
    uint32_t fepromType = 0;
    // The && chain fixes the file order and stops at the first bad token. These 26 fields plus
    // type and file id make the 28 of TOKENS.
    bool ok = take(tokens, pos, r.code_level) && take(tokens, pos, fepromType) &&
              take(tokens, pos, r.sector_buffer_address) && take(tokens, pos, r.feprom_pgm_reg) &&
              take(tokens, pos, r.feprom_pgm_mask) && take(tokens, pos, r.swap_cmd_reg) &&
              take(tokens, pos, r.swap_cmd_mask) && take(tokens, pos, r.feprom_copy_reg) &&
              take(tokens, pos, r.feprom_copy_mask) && take(tokens, pos, r.feprom_prg_address) &&
              take(tokens, pos, r.stop_appl_reg) && take(tokens, pos, r.stop_appl_mask) &&
              take(tokens, pos, r.sdes_reg) && take(tokens, pos, r.sdes_size) &&
              take(tokens, pos, r.reset_sdes_reg) && take(tokens, pos, r.reset_sdes_mask) &&
              take(tokens, pos, r.feprom_erase_reg) && take(tokens, pos, r.feprom_erase_mask) &&
              take(tokens, pos, r.this_code_reg) && take(tokens, pos, r.other_code_reg) &&
              take(tokens, pos, r.copy_in_progress_reg) && take(tokens, pos, r.copy_in_progress_mask) &&
              take(tokens, pos, r.rom_bad_reg) && take(tokens, pos, r.rom_bad_mask) &&
              take(tokens, pos, r.init_sector_bufr_reg) && take(tokens, pos, r.init_sector_bufr_mask);
    if (!ok) return Read::Bad;
    // Only the low 8 bits select the download method.
    r.feprom_type = uint8_t(fepromType);
    *this = r;
    return Read::Record;
}

std::string DcfFru::codeFilePath() const
{
    // Ids such as "a/b" or "a..b" give an empty path.
    if (code_file_id.empty() || code_file_id.find('/') != std::string::npos ||
        code_file_id.find("..") != std::string::npos)
        return "";
    return Dcf::DCF_DIR_PATH + code_file_id;
}

void DcfFru::display() const
{
    // The cast makes the 8-bit type print as a number, not as a character.
    std::cout << "Type=" << fru_type << ", Ucode file=" << code_file_id << ", Ucode level=" << code_level
              << ", feprom type=" << unsigned(feprom_type) << ", sector buffer address=" << sector_buffer_address
              << ", feprom pgm reg=" << feprom_pgm_reg << ", feprom pgm mask=" << feprom_pgm_mask
              << ", swap cmd reg=" << swap_cmd_reg << ", swap cmd mask=" << swap_cmd_mask
              << ", feprom copy reg=" << feprom_copy_reg << ", feprom copy mask=" << feprom_copy_mask
              << ", feprom prg address=" << feprom_prg_address << ", stop appl reg=" << stop_appl_reg
              << ", stop appl mask=" << stop_appl_mask << ", sdes reg=" << sdes_reg << ", sdes size=" << sdes_size
              << ", reset sdes reg=" << reset_sdes_reg << ", reset sdes mask=" << reset_sdes_mask
              << ", feprom erase reg=" << feprom_erase_reg << ", feprom erase mask=" << feprom_erase_mask
              << ", this code reg=" << this_code_reg << ", other code reg=" << other_code_reg
              << ", copy in progress reg=" << copy_in_progress_reg
              << ", copy in progress_mask=" << copy_in_progress_mask << ", rom bad reg=" << rom_bad_reg
              << ", rom bad mask=" << rom_bad_mask << ", init sector bufr reg=" << init_sector_bufr_reg
              << ", init sector bufr mask=" << init_sector_bufr_mask << std::endl;
}
