#ifndef TRACE_REC_H
#define TRACE_REC_H

// The trace record every tracing program sends to scribed: 2504 bytes, one
// record after the other on a TCP connection, no framing. The layout is the
// one the 32-bit senders always used (little-endian, natural 32-bit
// alignment); fixed-width fields and explicit padding keep it identical on
// 64-bit hosts, and the asserts below pin every offset.

#include <cstddef>
#include <cstdint>

// Kind bits of `trace_type`. Senders combine them (3 = message and data).
enum class TraceType : uint8_t {
    FORMATTED_MESG = 1,    // trace_msg holds a formatted message
    UNFORMATTED_DATA = 2,  // data holds raw data
    LOG_HS_PACKET = 4,     // data holds a hardware-server packet
};

constexpr TraceType operator|(TraceType a, TraceType b)
{
    return TraceType(uint8_t(a) | uint8_t(b));
}

// Level bits of `detail_level`; also the words of the detail_level key of
// scribed's configuration file.
enum class TraceLevel : uint32_t {
    TRACE_NOTIFY = 1,
    STATUS_REPORT = 2,
    COMMENTS = 4,
    WARNING = 8,
    USER_ERR = 16,
    CONFIG_ERR = 32,
    SOFTWARE_ERR = 64,
    HARDWARE_ERR = 128,
};

// Seconds and microseconds as the 32-bit senders' timeval held them.
struct trace_time_t {
    int32_t tv_sec;
    int32_t tv_usec;
};

// Text fields are NUL-padded; a reader takes a text up to its first NUL and
// never beyond the field, since a sender may fill a field completely.
struct trace_rec_t {
    static constexpr size_t FILE_VERSION_SIZE = 24;
    static constexpr size_t MAX_ENTITYID_SIZE = 32;
    static constexpr size_t MAX_FILE_NAME = 128;
    static constexpr size_t MAX_APP_NAME = 32;
    static constexpr size_t MAX_HOST_NAME = 64;
    static constexpr size_t MAX_TRACE_DATA_LEN = 2048;
    static constexpr size_t MAX_MESG_SIZE = 128;

    uint8_t trace_type;                   // TraceType bits
    char file_version[FILE_VERSION_SIZE];
    uint8_t pad1[3];
    uint32_t detail_level;                // TraceLevel bits
    char entity_id[MAX_ENTITYID_SIZE];
    uint32_t location_id;                 // loc_id_t as its 32-bit word
    char file_name[MAX_FILE_NAME];
    char appl_name[MAX_APP_NAME];
    uint32_t line_number;
    char hostname[MAX_HOST_NAME];
    uint64_t TOD;                         // switch time of day, 0 when none
    trace_time_t appl_ts;                 // when the sender made the record
    uint64_t BPA_ts;                      // power-assembly time, 0 when none
    uint32_t data_len;                    // valid bytes in data
    uint8_t data[MAX_TRACE_DATA_LEN];
    char trace_msg[MAX_MESG_SIZE];
    uint8_t port_number;
    uint8_t pad2[3];
};

// Records travel as raw host memory, so the host must be little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "trace records are little-endian");
static_assert(sizeof(trace_rec_t) == 2504, "trace record size");
static_assert(offsetof(trace_rec_t, trace_type) == 0, "trace_type");
static_assert(offsetof(trace_rec_t, file_version) == 1, "file_version");
static_assert(offsetof(trace_rec_t, detail_level) == 28, "detail_level");
static_assert(offsetof(trace_rec_t, entity_id) == 32, "entity_id");
static_assert(offsetof(trace_rec_t, location_id) == 64, "location_id");
static_assert(offsetof(trace_rec_t, file_name) == 68, "file_name");
static_assert(offsetof(trace_rec_t, appl_name) == 196, "appl_name");
static_assert(offsetof(trace_rec_t, line_number) == 228, "line_number");
static_assert(offsetof(trace_rec_t, hostname) == 232, "hostname");
static_assert(offsetof(trace_rec_t, TOD) == 296, "TOD");
static_assert(offsetof(trace_rec_t, appl_ts) == 304, "appl_ts");
static_assert(offsetof(trace_rec_t, appl_ts) + offsetof(trace_time_t, tv_usec) == 308, "appl_ts usec");
static_assert(offsetof(trace_rec_t, BPA_ts) == 312, "BPA_ts");
static_assert(offsetof(trace_rec_t, data_len) == 320, "data_len");
static_assert(offsetof(trace_rec_t, data) == 324, "data");
static_assert(offsetof(trace_rec_t, trace_msg) == 2372, "trace_msg");
static_assert(offsetof(trace_rec_t, port_number) == 2500, "port_number");

#endif
