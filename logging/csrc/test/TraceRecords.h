#ifndef SCRIBED_TEST_TRACERECORDS_H
#define SCRIBED_TEST_TRACERECORDS_H

// Building trace records in the tests of scribed.

#include <cstring>
#include <string>

#include "trace_rec.h"

namespace scribedtest {

inline void putText(char* field, size_t size, const std::string& text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), text.size() < size ? text.size() : size);
}

// A record with every field set to something recognisable.
inline trace_rec_t makeRecord(const std::string& appl, uint32_t level, const std::string& msg)
{
    trace_rec_t r;
    std::memset(&r, 0, sizeof r);
    r.trace_type = 1;
    putText(r.file_version, sizeof r.file_version, "1.3");
    r.detail_level = level;
    putText(r.entity_id, sizeof r.entity_id, "putVPD");
    // network 1, plane 1, type 3, frame 18, uid 2, chip 4
    r.location_id = 4u | (2u << 4) | (18u << 12) | (3u << 24) | (1u << 28) | (1u << 29);
    putText(r.file_name, sizeof r.file_name, "vpdDB/src/vpdDB.cpp");
    putText(r.appl_name, sizeof r.appl_name, appl);
    r.line_number = 42;
    putText(r.hostname, sizeof r.hostname, "hmc1");
    r.TOD = 0xabcdef;
    r.appl_ts.tv_sec = 1;
    r.appl_ts.tv_usec = 5;
    r.BPA_ts = 0;
    r.data_len = 5;
    for (int i = 0; i < 5; ++i) r.data[i] = uint8_t(i + 1);
    putText(r.trace_msg, sizeof r.trace_msg, msg);
    r.port_number = 7;
    return r;
}

}  // namespace scribedtest

#endif
