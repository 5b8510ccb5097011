#ifndef PKTTBL_H
#define PKTTBL_H

// The test-script interpreter as the Sys task sees it: one object per
// script run, built and destroyed on the Sys thread. This version only
// marks the start and the end of a run in the daemon log; the interpreter
// with its command table takes its place.
class PktTbl {
public:
    PktTbl();
    ~PktTbl();
    PktTbl(const PktTbl&) = delete;
    PktTbl& operator=(const PktTbl&) = delete;

    // Runs the script; returns when it has ended.
    void RunTest();
};

#endif
