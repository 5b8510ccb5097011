#ifndef KELMLOG_H
#define KELMLOG_H

#include <string>

class LogFile;

// The framework's own trace, "/var/lumo/log/TKR_Kelm.log" (byte limit
// 4194304). It is built before main and never destroyed, so that objects
// torn down at exit may still log.
LogFile& kelmLog();

// Writes one record (the text and a newline) whole under the log's lock,
// then lets the file check its size. Any thread may call it.
void kelmRecord(const std::string& text);

// Lets the log turn over when it is full (the reactor calls it every pass).
void kelmCheckSize();

// Local time of day "hh:mm:ss", 24-hour clock, in storage private to the
// calling thread. One name per unit.
const char* ReactortimeStamp();
const char* TimerQtimeStamp();
const char* SockConnTimeStamp();
const char* SockStreamTimeStamp();
const char* ThreadtimeStamp();
const char* ThreadMgrtimeStamp();

// The stamp for a given local time (for the unit stamps and their tests).
std::string kelmStamp(int hour, int minute, int second);

#endif
