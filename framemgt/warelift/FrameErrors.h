#ifndef FRAMEERRORS_H
#define FRAMEERRORS_H

// The error numbers shared by warelift and seatpart. 1300-1303 (from the
// image constructor) and 1317 are thrown as int; the others are returned.
// A status of the hardware-server client or of a BPC is passed on as it is.

constexpr int ERR_HWCOMM = 1300;              // no HwServrComm object
constexpr int ERR_DCF_OPEN = 1301;            // bad version or name, or no file
constexpr int ERR_DCF_LEVEL = 1302;           // header level is not the version asked for
constexpr int ERR_UCODE_OPEN = 1303;          // image file cannot be opened
constexpr int ERR_NO_DCF_FRU = 1306;          // FRU type without a DCF record
constexpr int ERR_NO_FRAME = 1307;            // no frame of that MTMS
constexpr int ERR_FRU_TYPE_REDUNDANCY = 1308; // redundancy query failed, nothing installed
constexpr int ERR_FRU_TYPE_NONE = 1309;       // no FRU of the type installed
constexpr int ERR_BPA_LIST = 1310;            // vport list not whole 4-byte entries
constexpr int ERR_POWER_NO_DATA = 1312;
constexpr int ERR_MTMS = 1313;                // MTMS reply empty
constexpr int ERR_DCF_RECORD = 1317;          // a DCF record cannot be read
constexpr int ERR_ALLOC = 1318;               // image object or DSP buffer not allocated
constexpr int ERR_POWER = 1320;               // no AC or a failed power supply
constexpr int ERR_BPC_NOT_REDUNDANT = 1321;
constexpr int ERR_BPR_NOT_REDUNDANT = 1322;
constexpr int ERR_53_NOT_REDUNDANT = 1323;
constexpr int ERR_OTHER_NOT_REDUNDANT = 1329;
constexpr int ERR_FRU_INFO = 1330;            // no port, or no 9-byte FRU information
constexpr int ERR_REDUNDANCY = 1332;
constexpr int ERR_LEVEL = 1333;               // level read back differs
constexpr int ERR_PGM_BIT = 1334;             // FEPROM programming did not end in time
constexpr int ERR_COPY_BIT = 1336;
constexpr int ERR_LOAD_LEVEL = 1337;
constexpr int ERR_SWAP = 1338;
constexpr int ERR_COPY_LEVEL = 1339;
constexpr int ERR_BIT_NO_DATA = 1341;
constexpr int ERR_BIT_OP = 1342;
constexpr int ERR_ERASE_BIT = 1343;
constexpr int ERR_DSP_SWAP_COPY = 1344;
constexpr int ERR_DSP_PGM = 1345;
constexpr int ERR_DSP_SWAP = 1346;
constexpr int ERR_ROM_BAD = 1347;
constexpr int ERR_DSP_LEVEL = 1348;
constexpr int ERR_RESET_SDES = 1349;
constexpr int ERR_PKT_LEVEL = 1350;
constexpr int ERR_PKT_SEQUENCE = 1351;
constexpr int ERR_PKT_NUMBER = 1352;
constexpr int ERR_DSP_SIZE = 1353;
constexpr int ERR_DSP_TYPE = 1354;
constexpr int ERR_DSP_RECORD = 1355;
constexpr int ERR_FRU_FAILED = 1360;
constexpr int ERR_FRU_NOT_REDUNDANT = 1361;
constexpr int ERR_FRU_SKIPPED = 1362;
constexpr int ERR_PMU_FRAME = 1363;

// A short text of a tool error number, "" for any other number.
const char* frameErrorText(int code);

#endif
