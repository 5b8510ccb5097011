/*
 * Turns the tools' own error numbers into fixed English text through one switch. The pointers
 * returned are to string literals, so a caller must not free them and may keep them for as long as
 * it likes. A number outside the table gives an empty string instead of null, so the result can be
 * printed without a check.
 */
#include "FrameErrors.h"

const char* frameErrorText(int code)
{
    // Two error constants with the same value would become duplicate case labels here and stop the
    // build, which guards the numbering in the header.
    switch (code) {
    case ERR_HWCOMM: return "no connection to the hardware server";
    case ERR_DCF_OPEN: return "DCF file cannot be opened";
    case ERR_DCF_LEVEL: return "DCF level differs from the version asked for";
    // downloadUcode also raises this number when the DCF record yields an empty image path.
    case ERR_UCODE_OPEN: return "microcode file cannot be opened";
    case ERR_NO_DCF_FRU: return "FRU type not in the DCF";
    case ERR_NO_FRAME: return "no frame with that MTMS";
    case ERR_FRU_TYPE_REDUNDANCY: return "redundancy query failed, no FRU installed";
    case ERR_FRU_TYPE_NONE: return "no FRU of the type installed";
    case ERR_BPA_LIST: return "BPA vport list is not whole";
    case ERR_POWER_NO_DATA: return "power status without data";
    case ERR_MTMS: return "MTMS reply without data";
    case ERR_DCF_RECORD: return "DCF record cannot be read";
    case ERR_ALLOC: return "allocation failed";
    case ERR_POWER: return "no AC or power supply failed";
    case ERR_BPC_NOT_REDUNDANT: return "BPC not redundant";
    case ERR_BPR_NOT_REDUNDANT: return "BPR not redundant";
    case ERR_53_NOT_REDUNDANT: return "FRU type 0x53 not redundant";
    case ERR_OTHER_NOT_REDUNDANT: return "FRU not redundant";
    case ERR_FRU_INFO: return "FRU information missing";
    case ERR_REDUNDANCY: return "redundancy check failed";
    case ERR_LEVEL: return "level read back differs from the DCF level";
    case ERR_PGM_BIT: return "FEPROM program did not complete in time";
    case ERR_COPY_BIT: return "FEPROM copy did not complete";
    // For a single FEPROM the level was read from this_code_reg, for a dual one from
    // other_code_reg before the swap.
    case ERR_LOAD_LEVEL: return "level test after load failed";
    case ERR_SWAP: return "FEPROM swap test failed";
    case ERR_COPY_LEVEL: return "copied FEPROM level test failed";
    case ERR_BIT_NO_DATA: return "register read without data";
    case ERR_BIT_OP: return "unknown bit operation";
    case ERR_ERASE_BIT: return "FEPROM erase did not complete in time";
    case ERR_DSP_SWAP_COPY: return "DSP swap command or copy bit did not clear";
    case ERR_DSP_PGM: return "DSP program failed";
    case ERR_DSP_SWAP: return "DSP swap failed";
    case ERR_ROM_BAD: return "ROM bad";
    case ERR_DSP_LEVEL: return "level after DSP load differs from the DCF level";
    case ERR_RESET_SDES: return "reset SDES did not complete in time";
    case ERR_PKT_LEVEL: return "image code level does not match";
    case ERR_PKT_SEQUENCE: return "image sequence number does not match";
    // sectorLoop also uses this number for a packet id outside 0x10 to 0x12.
    case ERR_PKT_NUMBER: return "image packet number does not match";
    case ERR_DSP_SIZE: return "DSP image is not 32768 bytes";
    case ERR_DSP_TYPE: return "DSP image FRU type differs from the DCF";
    case ERR_DSP_RECORD: return "DSP record too long";
    case ERR_FRU_FAILED: return "FRU install failed";
    case ERR_FRU_NOT_REDUNDANT: return "FRU not redundant";
    case ERR_FRU_SKIPPED: return "FRU skipped or still needs an install";
    case ERR_PMU_FRAME: return "frame of the PMU kind";
    // BPC statuses such as 0x51 end here, so a caller that prints only the text would lose them;
    // print the number too.
    default: return "";
    }
}
