#ifndef CSPUCODEUPDATE_H
#define CSPUCODEUPDATE_H

// The pending adapter-microcode list file.

#include <list>
#include <string>

struct ucodeInfo {
    unsigned int frame = 0;
    unsigned int cage = 0;
    std::string timestamp;  // the level
};

class UcodeUpdate {
public:
    UcodeUpdate();
    // -1 when the file cannot be opened.
    int ucodeRead(std::list<ucodeInfo>& out);
    // Removes the CEC's entries; the file goes when it is empty.
    void ucodeUpdate(unsigned int frame, unsigned int cage);
};

#endif
