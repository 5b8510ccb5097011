#ifndef QJ_EVENT_LOG_H
#define QJ_EVENT_LOG_H

#include <cstdint>

// The event log of the console. Constructing one of these objects writes one
// record; the object holds nothing and is discarded right after. Every record
// is one line appended to "/var/lumo/log/notary.log", starting with the class
// name and the event id (system events) or the 16-bit code (error records) in
// decimal. Each constructor throws an int (an errno value) when the record
// cannot be written: the file cannot be opened or written, or the arguments
// are unusable (EINVAL: a null text, a negative size, too many values).
// Safe to use from any thread; records of several threads or processes do
// not mix within a line.
//
// Variable argument lists: every number passed after `count` must be an int
// (cast sizeof results), every pointer a data pointer.

// A numbered system event with a short name and up to 7 typed values, each
// given as three arguments (int type, int size, const void* ptr): type 1 is a
// NUL-terminated text whose size counts the NUL, type 3 a 32-bit integer of
// size 4. Other types are recorded as raw bytes.
class QjSystemEventLog {
public:
    QjSystemEventLog(uint16_t id, const char* name);
    QjSystemEventLog(uint16_t id, const char* name, int count, ...);
};

// Switch and adapter hardware errors: component byte (0x10 switch, 0x20
// switch link, 0x30 adapter, 0x40 adapter link, 0x50 riser, 0x60 alert),
// 16-bit code, flags (0x100 report, 0 informational), the caller's 64-bit
// location or reference code, a text and the primary data block. The second
// form takes `count` further blocks, each as (int size, int block id,
// const void* ptr).
class QjSwtHWErrLog {
public:
    QjSwtHWErrLog(uint8_t component, uint16_t code, uint32_t flags, uint64_t reference,
                  const char* text, const void* data = nullptr, uint32_t length = 0);
    QjSwtHWErrLog(uint8_t component, uint16_t code, uint32_t flags, uint64_t reference,
                  const char* text, const void* data, uint32_t length, int count, ...);
};

// Service-processor packet errors, route errors and link-diagnostic
// failures; the same two shapes as QjSwtHWErrLog (first byte: record type).
class QjMicrocodeLog {
public:
    QjMicrocodeLog(uint8_t type, uint16_t code, uint32_t flags, uint64_t reference,
                   const char* text, const void* data = nullptr, uint32_t length = 0);
    QjMicrocodeLog(uint8_t type, uint16_t code, uint32_t flags, uint64_t reference,
                   const char* text, const void* data, uint32_t length, int count, ...);
};

// Power errors: component, code, flags, a further 32-bit word, the 64-bit
// reference, text, primary data, then `count` (at most 9) of the following
// blocks, each as (int size, int block id, const void* ptr). Callers may pass
// more descriptors than `count`; only the first `count` are read.
class QjHWErrLog {
public:
    QjHWErrLog(uint8_t component, uint16_t code, uint32_t flags, uint32_t word,
               uint64_t reference, const char* text, const void* data, uint32_t length,
               int count, ...);
};

#endif
