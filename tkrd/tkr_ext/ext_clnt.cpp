/*
 * Sends commands to the daemon's external command port and prints or returns the answers. A
 * command fills the shared record ext_msg, opens a TCP connection, sends head and payload as one
 * frame and reads the answer's head back into the same ext_msg; after that, the length and
 * returncode found there belong to the answer and decide how the body is read. Request fields must
 * therefore be set before the exchange, and setType must come first because it resets the length.
 * A failed connection or head exchange returns 50, while results go to the stream given at
 * construction or back as the return value.
 */
#include "ext_clnt.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <map>
#include <sstream>

#include "ExtProto.h"
#include "ExtTrace.h"
#include "LumoPath.h"
#include "MsgTypes.h"

using namespace extproto;

// How long dumpRouteTableStatus waits for an error code after a head of length 0. Being static, a
// change applies to all clients in the process.
std::chrono::milliseconds ExtClnt::routeErrorWait = std::chrono::milliseconds(1000);

// Passes op twice: once as the tag and once as the first format argument. A format used here must
// therefore have a %s for op ahead of its other conversions, as in "%s Failed during socket(),
// errno = %d" called with errno alone.
#define CLNT_TRACE(op, fmt, ...) extTrace(op, __FILE__, __LINE__, fmt, op, ##__VA_ARGS__)

// The stream is held by reference, so it must outlive the client.
ExtClnt::ExtClnt(std::ostream& o) : out(o)
{
    // The start-up values of the request record (XFER_MSG::clear, HW_HDR).
    ext_msg.clear();
    ext_msg.busytry = 0;
}

// Returns 0 with fd connected, or 50 at the first step that fails. The host is stored in hostname
// before anything is tried, so a command given its own host name also redirects later commands
// that use hostname.
int ExtClnt::connectToServer(const std::string& host)
{
    const char* op = "ExtClnt::connectToServer";
    hostname = host;
    CLNT_TRACE(op, "%s EXTClnt connect to server with hostname %s", host.c_str());
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        CLNT_TRACE(op, "%s Failed during socket(), errno = %d", errno);
        return 50;
    }
    int herr = 0;
    host_ptr = nullptr;
    // The lookup can return 0 and still leave host_ptr null when the name is unknown, so both are
    // tested. The AF_INET test ensures that the address copied below has the four bytes sin_addr
    // holds. Only the first address of the host is tried.
    if (gethostbyname_r(hostname.c_str(), &host_entry, host_buf, sizeof host_buf, &host_ptr,
                        &herr) != 0 ||
        host_ptr == nullptr || host_ptr->h_addrtype != AF_INET || host_ptr->h_addr_list[0] == nullptr) {
        CLNT_TRACE(op, "%s Failed during gethostbyname_r, errno = %d", herr);
        return 50;
    }
    std::memset(&connect_address, 0, sizeof connect_address);
    connect_address.sin_family = AF_INET;
    std::memcpy(&connect_address.sin_addr, host_ptr->h_addr_list[0], sizeof connect_address.sin_addr);
    // The server listens on the port from the same function, so a TKR_EXT_PORT setting has to be
    // the same for both processes.
    connect_address.sin_port = htons(uint16_t(lumo::extPort()));
    if (connect(fd, reinterpret_cast<sockaddr*>(&connect_address), sizeof connect_address) != 0) {
        CLNT_TRACE(op, "%s Failed during connect(), errno = %d", errno);
        return 50;
    }
    // A read that gets no data for 60 seconds fails, which readn reports as -1. The limit applies
    // to a single read call, not to a whole answer, and it is set too late to bound connect.
    timeval tv{60, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        CLNT_TRACE(op, "%s Failed during setsockopt(), errno = %d", errno);
        return 50;
    }
    CLNT_TRACE(op, "%s:SUCCESS with fd = %d", fd);
    return 0;
}

namespace {

void traceTransfer(const char* op, const char* what, int fd, const void* buf, int n)
{
    CLNT_TRACE(op, "%s: the data %s server, fd = %d, length = %d", what, fd, n);
    char dump[300];
    hexDump(static_cast<const uint8_t*>(buf), n > 0 ? size_t(n) : 0, dump, sizeof dump);
    // Calls extTrace directly because CLNT_TRACE would put op in front of the dump. The dump is an
    // argument rather than the format, so its characters are never taken as conversions.
    extTrace(op, __FILE__, __LINE__, "%s", dump);
}

}  // namespace

// Loops because TCP may deliver an answer in pieces: of 30 bytes, 12 may come first, and the next
// read then asks for 18 at offset 12. Returns n when complete, less when the peer closed early,
// and -1 on an error. Callers compare with the full length, so a short count is a failure too;
// only tkrExit gives 0 a meaning of its own.
int ExtClnt::readn(int s, void* buf, int n)
{
    const char* op = "ExtClnt::readn";
    uint8_t* p = static_cast<uint8_t*>(buf);
    int got = 0;
    while (got < n) {
        ssize_t k = ::read(s, p + got, size_t(n - got));
        if (k > 0) {
            got += int(k);
        } else if (k == 0) {
            break;
        } else if (errno == EINTR) {
            CLNT_TRACE(op, "%s: Got EINTR durling read from server, read again ");
        } else {
            // Tracing may change errno, and callers print it after the return, so it is saved and
            // put back.
            int e = errno;
            CLNT_TRACE(op, "%s: Failed to read from server, errno = %d", e);
            errno = e;
            return -1;
        }
    }
    traceTransfer(op, "read from", s, buf, n);
    return got;
}

// Returns n once the socket has taken everything, or -1; a partial count is never returned.
int ExtClnt::writen(int s, const void* buf, int n)
{
    const char* op = "ExtClnt::writen";
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    int done = 0;
    while (done < n) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it,
        // SIGPIPE would by default end the process.
        ssize_t k = ::send(s, p + done, size_t(n - done), MSG_NOSIGNAL);
        if (k > 0) {
            done += int(k);
            // Set as soon as the socket takes some bytes, so it stays true when a later send fails
            // and only part of the request has left.
            requestWritten = true;
        } else if (k < 0 && errno == EINTR) {
            CLNT_TRACE(op, "%s: Got EINTR durling write to server, read again ");
        } else {
            int e = errno;
            CLNT_TRACE(op, "%s: Failed to write to  server, errno = %d", e);
            errno = e;
            return -1;
        }
    }
    traceTransfer(op, "write to", s, buf, n);
    return n;
}

// After an exchange, ext_msg.hw.length still holds the last answer's length, and sendAndReadHead
// would send that many payload bytes. This has to run before each new request, and before any line
// that sets a length of its own. Other head fields are left as they are, so a command must set
// those it needs.
void ExtClnt::setType(uint8_t type, uint16_t length)
{
    ext_msg.hw.msgtype = type;
    ext_msg.hw.length = length;
}

// Connects and reduces any failure to 50, with a trace that names the calling command.
int ExtClnt::connectFor(const char* op, const std::string& host)
{
    std::string h = host;
    if (connectToServer(h) != 0) {
        CLNT_TRACE(op, "%s connect to %s failed", h.c_str());
        return 50;
    }
    return 0;
}

// Needs a connected fd and a complete ext_msg whose hw.length counts the valid payload bytes: a
// length of 30 gives a frame of HEAD_SIZE + 30. On success ext_msg describes the answer and its
// body is still unread in the socket, for the caller to fetch. A short head counts as a failure.
int ExtClnt::sendAndReadHead(const char* op)
{
    std::vector<uint8_t> frame(HEAD_SIZE + ext_msg.hw.length);
    ext_msg.encodeHead(frame.data());
    std::memcpy(frame.data() + HEAD_SIZE, ext_msg.payload, ext_msg.hw.length);
    if (writen(fd, frame.data(), int(frame.size())) < 0) {
        CLNT_TRACE(op, "Failed during write the header %s errno = %d", errno);
        return 50;
    }
    uint8_t head[HEAD_SIZE];
    if (readn(fd, head, int(HEAD_SIZE)) != int(HEAD_SIZE)) {
        CLNT_TRACE(op, "Failed during read the header %s errno = %d", errno);
        return 50;
    }
    ext_msg.decodeHead(head);
    return 0;
}

// The usual path of a command: a new connection, one request, one answer head. changeAdapterUcode
// and tkrExit take the steps separately, the first to check a file in between, the second to
// accept a closed connection as an answer.
int ExtClnt::exchange(const char* op, const std::string& host)
{
    if (connectFor(op, host) != 0) return 50;
    return sendAndReadHead(op);
}

// Makes buf exactly n bytes long, replacing what it held. Zero bytes succeed without touching the
// socket; an early end of the connection is a failure just like a read error.
bool ExtClnt::readBody(const char* op, std::vector<uint8_t>& buf, size_t n, const char* what)
{
    buf.assign(n, 0);
    if (n == 0) return true;
    if (readn(fd, buf.data(), int(n)) != int(n)) {
        CLNT_TRACE(op, "%s failed to read the %s", what);
        return false;
    }
    return true;
}

// Takes the next four bytes of the body; v keeps its value when they do not arrive.
bool ExtClnt::readInt(const char* op, int32_t& v, const char* what)
{
    std::vector<uint8_t> b;
    if (!readBody(op, b, 4, what)) return false;
    v = getInt(b.data());
    return true;
}

// Reads count records of R::SIZE bytes and decodes them one by one. The count is in records, not
// bytes: the device, link and component answers carry it directly in hw.length, while others carry
// a byte length that the caller must divide first. A count of zero or less gives an empty vector
// and true. After a failure, recs holds the records that came before it.
template <class R>
bool ExtClnt::readRecords(const char* op, long long count, std::vector<R>& recs, const char* what)
{
    recs.clear();
    uint8_t b[R::SIZE];
    for (long long i = 0; i < count; ++i) {
        if (readn(fd, b, int(R::SIZE)) != int(R::SIZE)) {
            CLNT_TRACE(op, "%s failed to read the %s", what);
            return false;
        }
        recs.push_back(R::decode(b));
    }
    return true;
}

// Returns 0 whenever the code arrived, even if the code itself reports an error: the outcome is
// what is printed, and the return value only tells whether the answer could be read.
int ExtClnt::printRc(const char* op, bool lineFeed)
{
    int32_t rc = 0;
    if (!readInt(op, rc, "return codes")) return 50;
    out << rc;
    if (lineFeed) out << '\n';
    return 0;
}

// Returns 56 for an empty table. Records are read completely before any text is printed, so a
// broken answer leaves no partial table on the stream.
int ExtClnt::dumpDeviceTable()
{
    const char* op = "ExtClnt::dumpDeviceTable";
    CLNT_TRACE(op, "%s dump the device table");
    setType(EXT_DEVICE_TABLE);
    if (exchange(op, hostname) != 0) return 50;
    std::vector<DeviceRecord> recs;
    if (ext_msg.hw.length == 0) {
        CLNT_TRACE(op, "%s The Device Table is empty");
        return 56;
    }
    if (!readRecords(op, ext_msg.hw.length, recs, "data")) return 50;
    std::ostringstream o;
    for (const DeviceRecord& r : recs) {
        const loc_id_t& l = r.dev_id;
        // A nonzero network takes the plane from the location, otherwise from the record: with
        // plane 3 and plane_id 1, network 2 prints 3 and network 0 prints 1.
        unsigned plane = l.network != 0 ? unsigned(l.plane) : r.plane_id;
        // std::hex stays in force on the stream, so std::dec has to follow each hex column or the
        // next numbers would change base.
        o << std::dec << l.frame << ' ' << l.uid << ' ' << (l.type == 1 ? "SMA" : "SW_CHIP") << ' '
          << l.chip << " 0x" << std::hex << r.pid << std::dec << ' ' << l.network << ' ' << plane
          << ' ' << r.status << " 0x" << std::hex << r.dev_errbits << std::dec << ' '
          << r.mltValid << ' ' << r.pathValid << '\n';
    }
    out << o.str();
    return 0;
}

// Prints one line per link, and the column order is not symmetric: the near end is frame, uid,
// chip, port, riser, but the neighbor is port, chip, frame, uid. Returns 56 for an empty table.
int ExtClnt::dumpLinkTable()
{
    const char* op = "ExtClnt::dumpLinkTable";
    CLNT_TRACE(op, "%s dump the link table");
    setType(EXT_LINK_TABLE);
    if (exchange(op, hostname) != 0) return 50;
    if (ext_msg.hw.length == 0) {
        CLNT_TRACE(op, "%s The Link Table is empty");
        return 56;
    }
    std::vector<LinkRecord> recs;
    if (!readRecords(op, ext_msg.hw.length, recs, "data")) return 50;
    std::ostringstream o;
    for (const LinkRecord& r : recs) {
        const loc_id_t& a = r.lnk_id;
        const loc_id_t& b = r.neighbor_id;
        o << a.frame << ' ' << a.uid << ' ' << a.chip << ' ' << r.port << ' ' << unsigned(r.riser)
          << ' ' << r.neighbor_port << ' ' << b.chip << ' ' << b.frame << ' ' << b.uid << ' '
          << r.status << " 0x" << std::hex << r.link_errbits << std::dec << '\n';
    }
    out << o.str();
    return 0;
}

// Prints one line per network, in order of first appearance. The first record of a network gives
// the full columns, and its other planes append plane_id, num_ISBs, num_NSBs and num_endpoints to
// the same line. Records for networks 1, 2, 1 thus give two lines, the first with two planes.
int ExtClnt::dumpNetworkTable()
{
    const char* op = "ExtClnt::dumpNetworkTable";
    CLNT_TRACE(op, "%s dump the network table");
    setType(EXT_NETWORK_TABLE);
    if (exchange(op, hostname) != 0) return 50;
    // Here hw.length is in bytes. The division drops an incomplete record at the end, so a length
    // below one record also counts as empty.
    size_t n = ext_msg.hw.length / NetworkRecord::SIZE;
    if (n == 0) {
        CLNT_TRACE(op, "%s The Network Table is empty");
        return 56;
    }
    std::vector<NetworkRecord> v;
    if (!readRecords(op, (long long)n, v, "data")) return 50;
    std::list<NetworkRecord> recs(v.begin(), v.end());
    std::ostringstream o;
    while (!recs.empty()) {
        NetworkRecord f = recs.front();
        recs.pop_front();
        o << f.network << ' ' << f.num_planes << ' ' << f.plane_id << ' ' << f.num_ISBs << ' '
          << f.num_NSBs << ' ' << f.num_endpoints << ' ';
        for (auto it = recs.begin(); it != recs.end();) {
            if (it->network != f.network) {
                ++it;
                continue;
            }
            o << it->plane_id << ' ' << it->num_ISBs << ' ' << it->num_NSBs << ' '
              << it->num_endpoints << ' ';
            // erase returns the element after the removed one, so the iterator must not be
            // advanced as well. Removing the record keeps it from starting a line of its own
            // later.
            it = recs.erase(it);
        }
        o << '\n';
    }
    out << o.str();
    return 0;
}

// Prints nothing and hands the records to the caller. Returns 56, with the list unchanged, when
// there are none.
int ExtClnt::dumpListKavu(std::list<HsRegisterItem>& list)
{
    const char* op = "ExtClnt::dumpListKavu";
    CLNT_TRACE(op, "%s dump the list of Kavus");
    setType(EXT_LIST_KAVU);
    if (exchange(op, hostname) != 0) return 50;
    size_t n = ext_msg.hw.length / HsRegisterItem::SIZE;
    if (n == 0) {
        CLNT_TRACE(op, "%s Kavus list is empty");
        return 56;
    }
    std::vector<HsRegisterItem> recs;
    if (!readRecords(op, (long long)n, recs, "data")) return 50;
    // Appends behind what the caller's list already holds, and only after a complete read, so a
    // failure leaves the list as it was.
    list.insert(list.end(), recs.begin(), recs.end());
    return 0;
}

// The answer's length selects its form: exactly 4 is a return code, 0 is an empty table or an
// error code that follows, and anything else is the byte length of the records. A nonzero code is
// both printed and returned.
int ExtClnt::dumpRouteTableStatus(int frame, int cage, int chip)
{
    const char* op = "ExtClnt::dumpRouteTableStatus";
    CLNT_TRACE(op, "%s frame %d, cage %d, chip %d", frame, cage, chip);
    setType(EXT_ROUTE_TABLE_STATUS);
    ext_msg.hw.loc = frameCage(ext_msg.hw.loc, frame, cage);
    // Only the low four bits of the chip are sent: 17 goes out as 1 and -1 as 15.
    ext_msg.hw.loc.chip = uint32_t(chip) & 0xF;
    if (exchange(op, hostname) != 0) return 50;
    int32_t rc = 0;
    if (ext_msg.hw.length == 4) {
        if (!readInt(op, rc, "return codes")) return 50;
    } else if (ext_msg.hw.length == 0) {
        // An empty table sends nothing more; a database error sends its
        // code with the head.
        pollfd p{fd, POLLIN, 0};
        // When the wait runs out, rc stays 0 and the table counts as empty; a plain readInt would
        // block until the receive timeout and then fail. A closing connection also wakes poll, and
        // readInt then fails, giving 50.
        if (poll(&p, 1, int(routeErrorWait.count())) > 0 && !readInt(op, rc, "return codes"))
            return 50;
    } else {
        std::vector<route_status> recs;
        if (!readRecords(op, ext_msg.hw.length / route_status::SIZE, recs, "data")) return 50;
        std::ostringstream o;
        for (const route_status& r : recs)
            o << r.locid.frame << ' ' << r.locid.uid << ' ' << r.locid.chip << ' ' << r.epID << ' '
              << r.scn << "  " << r.status << '\n';
        out << o.str();
        return 0;
    }
    if (rc != 0) out << rc << '\n';
    return rc;
}

// The body describes itself: a return code, then, if that is 0, a count and that many records;
// hw.length is not used. A nonzero code is returned without being printed. A missing code or count
// gives -1, other read failures give 50.
int ExtClnt::dumpPathTableStatus(int frame, int cage, int chip)
{
    const char* op = "ExtClnt::dumpPathTableStatus";
    CLNT_TRACE(op, "%s frame %d, cage %d, chip %d", frame, cage, chip);
    setType(EXT_PATH_TABLE_STATUS);
    ext_msg.hw.loc = frameCage(ext_msg.hw.loc, frame, cage);
    ext_msg.hw.loc.chip = uint32_t(chip) & 0xF;
    if (exchange(op, hostname) != 0) return 50;
    int32_t rc = 0, count = 0;
    if (!readInt(op, rc, "return codes")) return -1;
    if (rc != 0) return rc;
    if (!readInt(op, count, "count")) return -1;
    std::vector<path_status> recs;
    if (count > 0 && !readRecords(op, count, recs, "data")) return 50;
    std::ostringstream o;
    for (const path_status& r : recs) {
        o << r.locid.frame << ' ' << r.locid.uid << ' ' << r.locid.chip << "    ";
        // Prints the low four bits of the status, highest first: 5 comes out as 0  1  0  1.
        for (int b = 3; b >= 0; --b) o << ((r.status >> b) & 1) << (b > 0 ? "  " : "\n");
    }
    out << o.str();
    return 0;
}

// Reads the same body layout as dumpPathTableStatus: code, count, records.
int ExtClnt::dumpMulticastTableStatus(int frame, int cage)
{
    const char* op = "ExtClnt::dumpMulticastTableStatus";
    CLNT_TRACE(op, "%s frame %d, cage %d", frame, cage);
    setType(TK_MLT_STATUS);
    ext_msg.hw.loc = frameCage(ext_msg.hw.loc, frame, cage);
    if (exchange(op, hostname) != 0) return 50;
    int32_t rc = 0, count = 0;
    if (!readInt(op, rc, "return codes")) return -1;
    if (rc != 0) return rc;
    if (!readInt(op, count, "count")) return -1;
    std::vector<MLT_status> recs;
    if (count > 0 && !readRecords(op, count, recs, "data")) return 50;
    std::ostringstream o;
    // Applies to all three columns, which carry no 0x prefix: 26 prints as 1a.
    o << std::hex;
    for (const MLT_status& r : recs)
        o << r.expectedMLT << ' ' << r.actualMLT << ' ' << uint32_t(r.status) << '\n';
    out << o.str();
    return 0;
}

// Reads a fixed 30 bytes whatever length the head gives. An empty text prints as a dash with a
// line feed; other text is printed as received, with no line feed added.
int ExtClnt::printRPMversion(const std::string& hostName)
{
    const char* op = "ExtClnt::printRPMversion";
    CLNT_TRACE(op, "%s host %s", hostName.c_str());
    setType(EXT_RPM_VERSION);
    if (exchange(op, hostName) != 0) return 50;
    std::vector<uint8_t> b;
    if (!readBody(op, b, 30, "data")) return 50;
    std::string text = getText(b.data(), b.size());
    out << (text.empty() ? std::string("-\n") : text);
    return 0;
}

// Shared by the on and off commands, which differ only in the message type. The code is printed
// without a line feed.
int ExtClnt::power(const char* op, uint8_t type, int frame, int cage)
{
    CLNT_TRACE(op, "%s frame %d, cage %d", frame, cage);
    setType(type);
    ext_msg.hw.loc = frameCage(ext_msg.hw.loc, frame, cage);
    if (exchange(op, hostname) != 0) return 50;
    return printRc(op, false);
}

int ExtClnt::powerOnSwitch(int frame, int cage)
{
    return power("ExtClnt::powerOnSwitch", EXT_POWER_ON, frame, cage);
}

int ExtClnt::powerOffSwitch(int frame, int cage)
{
    return power("ExtClnt::powerOffSwitch", EXT_POWER_OFF, frame, cage);
}

int ExtClnt::powerEnvironment(int frame, int cage)
{
    const char* op = "ExtClnt::powerEnvironment";
    CLNT_TRACE(op, "%s frame %d, cage %d", frame, cage);
    setType(EXT_POWER_ENV);
    ext_msg.hw.loc = frameCage(ext_msg.hw.loc, frame, cage);
    if (exchange(op, hostname) != 0) return 50;
    // A refusal is recognized from the head alone and needs both the length and the code to match.
    // It is printed and counts as a completed command, so the return value is 0; its body stays
    // unread.
    if (ext_msg.hw.length == 4 && ext_msg.returncode == RC_NO_LOCATION) {
        out << RC_NO_LOCATION;
        return 0;
    }
    std::vector<uint8_t> b;
    if (!readBody(op, b, EnvReading::SIZE, "power environment buffer")) return 50;
    EnvReading e = EnvReading::decode(b.data());
    // Three lines, the last without a line feed: for each DCA current and voltage of 1, then of 3,
    // then the temperature, and finally the four switch temperatures.
    out << e.DCA1_cur1 << ' ' << e.DCA1_vol1 << ' ' << e.DCA1_cur3 << ' ' << e.DCA1_vol3 << ' '
        << unsigned(e.DCA1_temp) << '\n'
        << e.DCA2_cur1 << ' ' << e.DCA2_vol1 << ' ' << e.DCA2_cur3 << ' ' << e.DCA2_vol3 << ' '
        << unsigned(e.DCA2_temp) << '\n'
        << unsigned(e.switch_temp[0]) << ' ' << unsigned(e.switch_temp[1]) << ' '
        << unsigned(e.switch_temp[2]) << ' ' << unsigned(e.switch_temp[3]);
    return 0;
}

// Prints nothing; the daemon's code is the return value. The caller picks the test through
// msg_type, which is cut to one byte.
int ExtClnt::diagTests(loc_id_t loc, int port, int msg_type, const std::string& hostName)
{
    const char* op = "ExtClnt::diagTests";
    CLNT_TRACE(op, "%s frame %d, cage %d, chip %d, port %d, type %d, host %s", int(loc.frame),
               int(loc.uid), int(loc.chip), port, msg_type, hostName.c_str());
    setType(uint8_t(msg_type));
    ext_msg.hw.loc = loc;
    // Only the low eight bits of the port are sent, so -1 arrives as 255.
    ext_msg.hw.user2 = uint8_t(port);
    if (exchange(op, hostName) != 0) return 50;
    int32_t rc = 0;
    if (!readInt(op, rc, "return codes")) return 50;
    return rc;
}

// Sends the head itself instead of using exchange, because sendAndReadHead would report the
// closing connection as a failure. If a full head does come back, a return code is expected after
// it and printed.
int ExtClnt::tkrExit()
{
    const char* op = "ExtClnt::tkrExit";
    CLNT_TRACE(op, "%s exit the daemon");
    setType(EXT_TKR_EXIT);
    if (connectFor(op, hostname) != 0) return 50;
    std::vector<uint8_t> frame(HEAD_SIZE);
    ext_msg.encodeHead(frame.data());
    if (writen(fd, frame.data(), int(frame.size())) < 0) {
        CLNT_TRACE(op, "Failed during write the header %s errno = %d", errno);
        return 50;
    }
    // The daemon answers an exit request by stopping: its end of the
    // connection closing before any byte came back is that answer.
    uint8_t head[HEAD_SIZE];
    int k = readn(fd, head, int(HEAD_SIZE));
    if (k == 0) {
        CLNT_TRACE(op, "%s the daemon closed the connection: it has stopped");
        out << 0 << '\n';
        return 0;
    }
    // A head cut off in the middle ends up here along with read errors; only a close before the
    // first byte means the daemon stopped.
    if (k != int(HEAD_SIZE)) {
        CLNT_TRACE(op, "Failed during read the header %s errno = %d", errno);
        return 50;
    }
    ext_msg.decodeHead(head);
    return printRc(op, true);
}

// The answer is complete in the head, so no body is read, and its returncode is both printed and
// returned. The queue travels in id, read_write in user1, port in user2 and ep in vport.
int ExtClnt::tkrInternal(loc_id_t loc, int port, int component_id, int read_write, int ep)
{
    const char* op = "ExtClnt::tkrInternal";
    CLNT_TRACE(op, "%s port %d, queue %d, read_write %d, ep %d", port, component_id, read_write, ep);
    setType(TK_INTERNAL);
    ext_msg.hw.loc = loc;
    ext_msg.hw.user2 = uint8_t(port);
    ext_msg.hw.user1 = uint8_t(read_write);
    ext_msg.hw.id = uint8_t(component_id);
    ext_msg.hw.vport = uint32_t(ep);
    // ext_msg may still hold the code of an earlier answer, which would otherwise go out with this
    // request.
    ext_msg.returncode = 0;
    if (exchange(op, hostname) != 0) return 50;
    // A queue whose task does not take the request is refused in the head.
    out << ext_msg.returncode << '\n';
    return ext_msg.returncode;
}

// The arrival of an answer head is what counts as success; its contents are not examined.
int ExtClnt::tkrScript()
{
    const char* op = "ExtClnt::tkrScript";
    CLNT_TRACE(op, "%s run tkr script");
    setType(TK_SYS_SCRIPT);
    if (exchange(op, hostname) != 0) return 50;
    out << 0 << '\n';
    return 0;
}

// Returns 1 for an oversized request before connecting, 50 for a transport failure, and 55 when
// the ucode file is missing or empty. The connection is made before the file is looked at, so an
// unreachable host gives 50 even when the file is missing too.
int ExtClnt::changeAdapterUcode(const std::string& fc, const std::string& timestamp,
                                const std::string& hostName)
{
    const char* op = "ExtClnt::changeAdapterUcode";
    CLNT_TRACE(op, "%s list %s, timestamp %s, host %s", fc.c_str(), timestamp.c_str(),
               hostName.c_str());
    // The 2 stands for the two separators: "ab" and "123" become "ab|123|", which is 2 + 3 + 2 = 7
    // bytes. This test also keeps the later copy within ext_msg.payload.
    if (fc.size() + timestamp.size() + 2 > MAX_PAYLOAD) {
        CLNT_TRACE(op, "%s: the request is longer than %d bytes, not sent", int(MAX_PAYLOAD));
        return 1;
    }
    if (connectFor(op, hostName) != 0) return 50;
    std::string path =
        lumo::path("/var/lumo/correctiveservice/adapter/" + timestamp + ".ucode");
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        CLNT_TRACE(op, "%s: the ucode file with timestamp %s is not exist ", timestamp.c_str());
        return 55;
    }
    // The file is only measured, on the machine running this client; its contents are not sent. A
    // failed seek gives -1 and is treated like an empty file.
    long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
    std::fclose(f);
    if (size <= 0) {
        CLNT_TRACE(op, "%s: the ucode file with timestamp %s is empty", timestamp.c_str());
        return 55;
    }
    std::string payload = fc + "|" + timestamp + "|";
    CLNT_TRACE(op, "%s: write %s to server", payload.c_str());
    setType(EXT_CHANGE_UCODE, uint16_t(payload.size()));
    std::memcpy(ext_msg.payload, payload.data(), payload.size());
    if (sendAndReadHead(op) != 0) return 50;
    return printRc(op, true);
}

// Unlike the table dumps, an empty list returns 0. A refusal is returned without being printed.
int ExtClnt::dumpUcodeLevel()
{
    const char* op = "ExtClnt::dumpUcodeLevel";
    CLNT_TRACE(op, "%s list the adapter microcode levels");
    setType(EXT_LIST_UCODE);
    if (exchange(op, hostname) != 0) return 50;
    // A refusal (database not ready) is a failure, not an empty list.
    if (ext_msg.hw.length == 4 && ext_msg.returncode == RC_DB_NOT_READY) {
        int32_t rc = 0;
        if (!readInt(op, rc, "return codes")) return 50;
        return rc;
    }
    size_t n = ext_msg.hw.length / UcodeLevelRecord::SIZE;
    if (n == 0) {
        CLNT_TRACE(op, "%s: the list is empty for the adapter microcode for each CEC in the "
                       "cluster at the IPL ready state");
        return 0;
    }
    std::vector<UcodeLevelRecord> recs;
    if (!readRecords(op, (long long)n, recs, "frame+cage")) return 50;
    std::ostringstream o;
    for (const UcodeLevelRecord& r : recs) o << r.frame << ' ' << r.cage << ' ' << r.level << '\n';
    out << o.str();
    return 0;
}

// The answer is a return code, a four-byte status and a tail that depends on the type. A nonzero
// code is printed alone and the command still returns 0. Otherwise one line is printed, the status
// in hex, a colon and the tail: status 31 with LED state 1 gives 1f:1.
int ExtClnt::ledCommands(int msg_type, int frame, int cage, int ring, int state,
                         const std::string& location_code)
{
    const char* op = "ExtClnt::ledCommands";
    CLNT_TRACE(op, "%s type %d, frame %d, cage %d", msg_type, frame, cage);
    setType(uint8_t(msg_type));
    ext_msg.hw.loc = frameCage(ext_msg.hw.loc, frame, cage);
    if (msg_type == DCA_ATTNSETSTATE || msg_type == DCA_LEDSETSTATE) ext_msg.hw.user1 = uint8_t(state);
    if (msg_type == DCA_LEDLIST) ext_msg.hw.user2 = uint8_t(ring);
    if (msg_type == DCA_LEDSETSTATE || msg_type == DCA_LEDGETSTATE) {
        putText(ext_msg.payload, 30, location_code);
        // Has to come after setType, which would overwrite it; without it the location code would
        // not be part of the frame.
        ext_msg.hw.length = 30;
    }
    if (exchange(op, hostname) != 0) return 50;
    int32_t rc = 0;
    if (!readInt(op, rc, "return codes")) return 50;
    if (rc != 0) {
        out << rc << '\n';
        return 0;
    }
    std::vector<uint8_t> b;
    if (!readBody(op, b, 4, "status")) return 50;
    std::ostringstream o;
    o << std::hex << wire::get32be(b.data());
    switch (msg_type) {
    case DCA_ATTNSUPPORT:
    case DCA_LEDSUPPORT: o << ":2"; break;
    case DCA_ATTNLIST: o << ":0"; break;
    case DCA_LEDLIST:
        // readBody replaces the contents of b, which is possible because the status has already
        // been written to o.
        if (!readBody(op, b, 116, "location code list")) return 50;
        o << ':' << getText(b.data(), b.size());
        break;
    default:
        if (!readBody(op, b, 1, "led state")) return 50;
        // The stream is still in hex, so a state of 10 prints as a. The cast makes the byte print
        // as a number instead of a character.
        o << ':' << unsigned(b[0]);
        break;
    }
    out << o.str() << '\n';
    return 0;
}

int ExtClnt::switchStatsCommands(const std::string& command, int frame, int cage, int port,
                                 int type, int starttime, int stoptime, int interval,
                                 const std::string& filename, int filesize, int reset,
                                 const std::string& directory)
{
    const char* op = "ExtClnt::switchStatsCommands";
    CLNT_TRACE(op, "%s command %s, frame %d, cage %d", command.c_str(), frame, cage);
    // 41 is nine integers of four bytes plus the five separators in texts. With "start", "f" and
    // "/tmp" the length is 41 + 5 + 1 + 4 = 51: 36 bytes of numbers and 15 of text.
    size_t length = 41 + command.size() + filename.size() + directory.size();
    if (length > MAX_PAYLOAD) {
        CLNT_TRACE(op, "%s: the request is longer than %d bytes, not sent", int(MAX_PAYLOAD));
        return 1;
    }
    const int nums[9] = {frame, cage, port, type, starttime, stoptime, interval, filesize, reset};
    uint8_t* p = ext_msg.payload;
    // The position is the only label a number has, so the order in nums is part of the protocol:
    // port, at k = 2, sits at offset 8, high byte first.
    for (int k = 0; k < 9; ++k) wire::put32be(p + 4 * k, uint32_t(nums[k]));
    // The doubled separator leaves an empty field between filename and directory; dropping it
    // would shift the directory to another field and make the length above wrong.
    std::string texts = "|" + command + "|" + filename + "||" + directory + "|";
    std::memcpy(p + 36, texts.data(), texts.size());
    setType(EXT_SWITCH_STATISTICS, uint16_t(length));
    ext_msg.hw.loc = frameCage(ext_msg.hw.loc, frame, cage);
    if (exchange(op, hostname) != 0) return 50;
    return printRc(op, true);
}

// Prints the mode without a line feed; the return value only tells whether it could be read.
int ExtClnt::checkVerifyMode()
{
    const char* op = "ExtClnt::checkVerifyMode";
    CLNT_TRACE(op, "%s check the verification mode");
    setType(EXT_VERIFY_MODE);
    if (exchange(op, hostname) != 0) return 50;
    int32_t v = 0;
    if (!readInt(op, v, "message")) return 50;
    out << v;
    return 0;
}

int ExtClnt::resetErrors()
{
    const char* op = "ExtClnt::resetErrors";
    CLNT_TRACE(op, "%s reset the switch errors");
    setType(EXT_RESET_ERROR);
    if (exchange(op, hostname) != 0) return 50;
    // A length of 0 means that no code follows; reading one anyway would block until the receive
    // timeout.
    if (ext_msg.hw.length == 0) return 0;
    int32_t rc = 0;
    if (!readInt(op, rc, "return codes")) return 50;
    return rc;
}

// Returns 57 for an empty list, where the table dumps use 56. Here hw.length is a number of
// records, and the lines end with a space before the line feed.
int ExtClnt::getComp()
{
    const char* op = "ExtClnt::getComp";
    CLNT_TRACE(op, "%s get the cluster components");
    setType(EXT_GET_COMP);
    if (exchange(op, hostname) != 0) return 50;
    if (ext_msg.hw.length == 0) {
        CLNT_TRACE(op, "%s The Cluster Components list is empty");
        return 57;
    }
    std::vector<ComponentRecord> recs;
    if (!readRecords(op, ext_msg.hw.length, recs, "data")) return 50;
    std::ostringstream o;
    for (const ComponentRecord& r : recs)
        o << r.frame << ' ' << r.cage << ' ' << r.type << ' ' << r.lcode << ' ' << r.name << " \n";
    out << o.str();
    return 0;
}

// The queue number travels in id, cut to one byte. The daemon's code is printed, not returned.
int ExtClnt::checkThreads(int component_id)
{
    const char* op = "ExtClnt::checkThreads";
    CLNT_TRACE(op, "%s queue %d", component_id);
    setType(TK_CHECKTHREADS);
    ext_msg.hw.id = uint8_t(component_id);
    if (exchange(op, hostname) != 0) return 50;
    return printRc(op, true);
}

// Takes the address in host byte order, so 0x7F000001 is 127.0.0.1. NI_NAMEREQD makes the lookup
// fail when there is no name, instead of giving the address as text; name is then left unchanged.
bool consoleHostName(uint32_t ip, std::string& name)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
        return false;
    name = host;
    return true;
}
