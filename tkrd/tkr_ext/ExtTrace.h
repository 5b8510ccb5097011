#ifndef EXTTRACE_H
#define EXTTRACE_H

// Trace records of the external command server and client: application
// "TKR_Ext", the calling function as entity, location 0 and port 0, the
// source file and line, this host's name and the time of day. The text is
// formatted into a 256-byte buffer first. Never blocks or fails the caller;
// any thread may call it.
void extTrace(const char* entity, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The usual form: the text's leading "%s" is the calling function's name.
#define EXT_TRACE(fmt, ...) extTrace(__func__, __FILE__, __LINE__, fmt, __func__, ##__VA_ARGS__)

#endif
