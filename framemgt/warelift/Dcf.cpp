/*
 * Loads one DCF text into a table of FRU records keyed by 16-bit type and answers lookups from it.
 * Either constructor reads the whole text and hands it to parse(), which takes the level and then
 * lets DcfFru::read() work through the tokens record by record. Opening by level builds the name
 * under DCF_DIR_PATH and insists that the level inside agrees; opening by file name accepts the
 * level it finds. A failure to open or parse leaves the constructor as a thrown int code, so a Dcf
 * that exists has been parsed to its end.
 */
#include "Dcf.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "FrameErrors.h"
#include "FrameFiles.h"
#include "LumoPath.h"
#include "UcodeMain.h"

const std::string Dcf::DCF_DIR_PATH = "/var/lumo/correctiveservice/frame/";

namespace {

bool readText(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

std::vector<std::string> tokensOf(const std::string& text, size_t from)
{
    std::vector<std::string> out;
    std::istringstream s(text.substr(from));
    std::string t;
    while (s >> t) out.push_back(t);
    return out;
}

}  // namespace

std::string Dcf::fileNameOf(int frame_level)
{
    char name[32];
    // Pads to at least four digits: 0x101 gives dcf.0101, 0xb014 gives dcf.b014.
    snprintf(name, sizeof name, "dcf.%04x", unsigned(frame_level));
    return name;
}

Dcf::Dcf(int frame_level)
{
    if (frame_level < 0) {
        FRU_TRACE(1, "Dcf: Open DCF version = %d. Not valid frame level - exit.", frame_level);
        throw ERR_DCF_OPEN;
    }
    file_name = DCF_DIR_PATH + fileNameOf(frame_level);
    FRU_TRACE(1, "Dcf: Open DCF name = %s.", file_name.c_str());
    std::string text;
    if (!readText(lumo::path(file_name), text)) {
        FRU_TRACE(32, "Dcf: Open DCF failed name = %s. rc = %d.", file_name.c_str(), ERR_DCF_OPEN);
        throw ERR_DCF_OPEN;
    }
    std::vector<std::string> t = tokensOf(text, 0);
    uint64_t lv = 0;
    // comment, level, date; an unreadable level cannot be compared
    if (t.size() < 3 || !parseHexToken(t[1], 0x7fffffff, lv)) throw ERR_DCF_RECORD;
    level = int32_t(lv);
    if (level != frame_level) {
        FRU_TRACE(32, "Dcf: DCF version mismatch for =%s, rc = %d.", file_name.c_str(), ERR_DCF_LEVEL);
        throw ERR_DCF_LEVEL;
    }
    parse(text, false);
}

Dcf::Dcf(const std::string& dcf_file_name)
{
    file_name = dcf_file_name;
    if (file_name == "def" || file_name == "default") throw ERR_DCF_OPEN;
    std::string text;
    if (!readText(file_name, text)) throw ERR_DCF_OPEN;
    parse(text, true);
}

// Without byChar the comment is a whole token, so the level is token 1. With it one character is
// cut off first, so "#2533" and "# 2533" both give 2533 as token 0. The date after the level is
// stepped over unread.
void Dcf::parse(const std::string& text, bool byChar)
{
    size_t from = 0;
    if (byChar) {
        // The marker is one non-blank character; the level may follow it
        // without a blank.
        while (from < text.size() && isspace(static_cast<unsigned char>(text[from]))) ++from;
        if (from == text.size()) throw ERR_DCF_RECORD;
        ++from;
    }
    std::vector<std::string> t = tokensOf(text, from);
    size_t pos = byChar ? 0 : 1;
    uint64_t lv = 0;
    if (pos + 2 > t.size() || !parseHexToken(t[pos], 0x7fffffff, lv)) throw ERR_DCF_RECORD;
    level = int32_t(lv);
    pos += 2;
    for (;;) {
        DcfFru r;
        switch (r.read(t, pos)) {
        case DcfFru::Read::End: return;
        case DcfFru::Read::Bad: throw ERR_DCF_RECORD;
        case DcfFru::Read::Comment: continue;
        case DcfFru::Read::Record:
            if (r.fru_type != 0) frus.emplace(r.fru_type, r);   // the first of a type stays
            continue;
        }
    }
}

// The type is cut to 16 bits like the keys, so an unread type of -1 is looked up as 0xffff.
bool Dcf::isFruTypeInDcf(int fru_type) const { return frus.count(uint16_t(fru_type)) != 0; }

// The pointer goes into this Dcf's own table, so it must not be used after the Dcf is deleted.
DcfFru* Dcf::getDcfFru(int fru_type)
{
    auto it = frus.find(uint16_t(fru_type));
    return it == frus.end() ? nullptr : &it->second;
}

// A result of 0 also stands for a type that has no record.
uint16_t Dcf::getFruUcodeLevel(int fru_type) const
{
    auto it = frus.find(uint16_t(fru_type));
    return it == frus.end() ? 0 : it->second.code_level;
}

uint8_t Dcf::getFruFepromType(int fru_type) const
{
    auto it = frus.find(uint16_t(fru_type));
    return it == frus.end() ? 0 : it->second.feprom_type;
}

void Dcf::display() const
{
    std::cout << std::hex;
    std::cout << "Dcf Version: " << level << " (FRU number=" << frus.size() << ")" << std::endl;
    unsigned n = 1;
    for (const auto& [type, r] : frus) {
        std::cout << n++ << "." << std::endl;
        r.display();
    }
    std::cout.flush();
    std::cout << std::endl;
}

// Read from the directory itself: no shell and no fixed scratch file.
bool Dcf::isDownlevel() const
{
    // A name may have up to eight hex digits, 12 characters with the prefix. At level 0x2533 a
    // dcf.b014 in the directory gives true.
    for (const std::string& name : listNames(DCF_DIR_PATH, "dcf.")) {
        uint64_t v = 0;
        // Names that are not "dcf." and hex digits are passed over.
        if (name.size() == 4 || name.size() > 12 || name.compare(4, 2, "0x") == 0 ||
            name.compare(4, 2, "0X") == 0 || !parseHexToken(name.substr(4), 0xffffffff, v))
            continue;
        if (uint32_t(v) > uint32_t(level)) return true;
    }
    return false;
}
