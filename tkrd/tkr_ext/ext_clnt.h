#ifndef EXT_CLNT_H
#define EXT_CLNT_H

#include <netdb.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <ostream>
#include <string>
#include <vector>

#include "HwWire.h"

// The client side of the external command protocol, as netpoke uses it.
//
// Every request operation opens a new connection to port lumo::extPort()
// of its host, sends one request frame built in `ext_msg`, reads the
// 70-byte reply head back into `ext_msg`, reads the body the request
// expects and prints the result on `out`. Fields a request does not set
// keep what the previous reply head left in `ext_msg`. Connections are
// never closed here: they stay open until the process ends.
//
// Results: 0 done; 50 no connection, or a write or read failed (a reply
// cut short counts as failed); a daemon return code passed through (51,
// 52, ...); 55 microcode file missing or empty; 56 empty table or console
// list; 57 empty component list; -1 a failed read of the return code or
// count of a path or multicast status; 1 a request too long to send.
// Diagnostics go to trace records only. Single-threaded.
class ExtClnt {
public:
    explicit ExtClnt(std::ostream& out);

    int connectToServer(const std::string& host);
    // All n bytes or the end of the stream: the bytes read, or -1.
    int readn(int fd, void* buf, int n);
    // n, or -1.
    int writen(int fd, const void* buf, int n);

    int dumpDeviceTable();
    int dumpLinkTable();
    int dumpNetworkTable();
    int dumpListKavu(std::list<HsRegisterItem>& list);
    int dumpRouteTableStatus(int frame, int cage, int chip);
    int dumpPathTableStatus(int frame, int cage, int chip);
    int dumpMulticastTableStatus(int frame, int cage);
    int printRPMversion(const std::string& hostName);
    int powerOnSwitch(int frame, int cage);
    int powerOffSwitch(int frame, int cage);
    int powerEnvironment(int frame, int cage);
    int diagTests(loc_id_t loc, int port, int msg_type, const std::string& hostName);
    int tkrExit();
    int tkrInternal(loc_id_t loc, int port, int component_id, int read_write, int ep);
    int tkrScript();
    int changeAdapterUcode(const std::string& fc, const std::string& timestamp,
                           const std::string& hostName);
    int dumpUcodeLevel();
    int ledCommands(int msg_type, int frame, int cage, int ring, int state,
                    const std::string& location_code);
    int switchStatsCommands(const std::string& command, int frame, int cage, int port, int type,
                            int starttime, int stoptime, int interval, const std::string& filename,
                            int filesize, int reset, const std::string& directory);
    int checkVerifyMode();
    int resetErrors();
    int getComp();
    int checkThreads(int component_id);

    // A route status reply of hw.length 0 is either an empty table or a
    // database error whose 4-byte code follows at once; this long the
    // client looks for that code before taking the reply as empty.
    static std::chrono::milliseconds routeErrorWait;

    loc_id_t loc_id;
    int fd = 0;
    hostent* host_ptr = nullptr;
    sockaddr_in connect_address{};
    std::string hostname = "localhost";
    XFER_MSG ext_msg;
    // Set once any byte of a request frame has gone out; the caller
    // clears it before a run it may repeat.
    bool requestWritten = false;

private:
    // Connect to `host` (50 on failure), write the frame, read the head.
    int exchange(const char* op, const std::string& host);
    int connectFor(const char* op, const std::string& host);
    int sendAndReadHead(const char* op);
    // n body bytes into `buf`; false (traced with `what`) when they did not
    // all arrive.
    bool readBody(const char* op, std::vector<uint8_t>& buf, size_t n, const char* what);
    bool readInt(const char* op, int32_t& v, const char* what);
    // Reads the 4-byte return code and prints it: 0, or 50.
    int printRc(const char* op, bool lineFeed);
    // Reads `count` records of R::SIZE bytes one at a time, so the memory
    // grows only with what the server really sends.
    template <class R>
    bool readRecords(const char* op, long long count, std::vector<R>& recs, const char* what);
    void setType(uint8_t type, uint16_t length = 0);
    int power(const char* op, uint8_t type, int frame, int cage);

    std::ostream& out;
    hostent host_entry{};
    char host_buf[4096];
};

// The host name of a console address (first octet most significant) by
// reverse lookup; false when it does not resolve.
bool consoleHostName(uint32_t ip, std::string& name);

#endif
