#ifndef DCF_H
#define DCF_H

// One DCF file: the records of one frame microcode version by FRU type.
// Both constructors read the whole file or throw the error number as an
// int (ERR_DCF_OPEN, ERR_DCF_LEVEL, ERR_DCF_RECORD); nothing is written.
// Pointers from getDcfFru stay valid while the Dcf lives.

#include <cstdint>
#include <map>
#include <string>

#include "DcfFru.h"

class Dcf {
public:
    // Where the DCF files, their images and the last-installed record lie.
    static const std::string DCF_DIR_PATH;

    // DCF_DIR_PATH + "dcf." + the version in lower-case hex, at least four
    // digits; the header level must be the version.
    explicit Dcf(int frame_level);
    // The file at this path as given; its level is not checked.
    explicit Dcf(const std::string& dcf_file_name);

    // "dcf." + version, as the reader by version names its file.
    static std::string fileNameOf(int frame_level);

    // The lookups take the low 16 bits of their argument.
    bool isFruTypeInDcf(int fru_type) const;
    DcfFru* getDcfFru(int fru_type);
    uint16_t getFruUcodeLevel(int fru_type) const;
    uint8_t getFruFepromType(int fru_type) const;
    // The whole file on standard output; leaves it in hexadecimal.
    void display() const;
    // The DCF directory holds a file of a higher version than `level`.
    bool isDownlevel() const;

    int32_t level = 0;
    std::string file_name;
    std::map<uint16_t, DcfFru> frus;

private:
    // Reads from the file's text; `byChar` takes a one-character marker.
    void parse(const std::string& text, bool byChar);
};

#endif
