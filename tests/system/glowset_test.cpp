// glowset: option rules and exit codes, and its LED requests against a
// small stand-in hardware server that answers DCA LED requests the way the
// simulator does.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

using namespace lumotest;

namespace {

// Runs the glowset program as a child process and checks its exit status, its output and the bytes
// it sends. FakeHwServer listens on a loopback port and, on its own thread, records each complete
// request and answers it, while glowset() starts the program with that port in its environment and
// collects the result. The tests then compare the recorded requests with the expected bytes.
// Recorded requests are shared between the threads under a mutex, and the LED states belong to the
// serving thread. The last test puts the palsim simulator in the fake's place.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
// Writes the low byte first whatever the host's byte order: 300 (0x12C) becomes 2C 01 00 00.
void putLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// One request as it came off the socket; header bytes 6 and 7 gave the payload's length, low byte
// first.
struct Seen {
    std::vector<uint8_t> head;     // 30 header bytes
    std::vector<uint8_t> payload;
};

// Loops because recv may hand over fewer bytes than asked for. The 5 s limit applies to each wait,
// not to the whole read. Silence, an error or the peer closing early gives false; n == 0 gives
// true without touching the socket, so an empty payload counts as read.
bool readAll(int fd, uint8_t* p, size_t n)
{
    while (n > 0) {
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, 5000) <= 0) return false;
        ssize_t r = recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// Starts from the request's own header, so fields not overwritten here, such as the vport at 8 and
// the cage at 12, go back as they came. The length field has 16 bits, so a payload must stay below
// 65536 bytes.
void sendPacket(int fd, const uint8_t* head30, uint8_t major, uint8_t minor, uint32_t seqnum,
                const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out(head30, head30 + 30);
    out[4] = major;
    out[5] = minor;
    out[6] = uint8_t(payload.size());
    out[7] = uint8_t(payload.size() >> 8);
    putLe32(&out[14], seqnum);
    out.insert(out.end(), payload.begin(), payload.end());
    // With MSG_NOSIGNAL a client that has already hung up causes a failed send instead of a
    // SIGPIPE that would end the whole test program.
    send(fd, out.data(), out.size(), MSG_NOSIGNAL);
}

// Answers one DCA LED request per connection. Before the real reply it
// sends an event and a reply to some other request, which the client must
// skip. Replies drop the 0x71 command byte, so reply byte k stands for
// request byte k + 1: BPA status at 0, DCA status 10-13, data from 14.
class FakeHwServer {
public:
    // The address is zeroed, so the port asked for is 0 and the kernel picks a free one;
    // getsockname then tells which. Listening starts before the thread does, so a client that
    // connects at once waits in the backlog until serve() gets to it.
    FakeHwServer()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0)
            throw std::runtime_error("fake server cannot listen");
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        worker = std::thread([this] { serve(); });
    }
    // The join comes before the close, so the worker never polls or accepts on a descriptor that
    // is closed or already reused. An idle worker sees the flag within about 50 ms.
    ~FakeHwServer()
    {
        stop = true;
        worker.join();
        close(fd);
    }

    int port = 0;
    // Set by the test and read by the serving thread, hence atomic. It stays in force for later
    // replies until it is changed.
    std::atomic<uint8_t> dcaStatus{0};

    // Returns a copy made under the lock, so the caller can look through it while the worker goes
    // on adding requests.
    std::vector<Seen> requests()
    {
        std::lock_guard<std::mutex> g(m);
        return seen;
    }

private:
    void serve()
    {
        while (!stop) {
            // The short timeout is what lets the loop look at the stop flag; a plain blocking
            // accept would leave the destructor waiting in join.
            pollfd pf{fd, POLLIN, 0};
            if (poll(&pf, 1, 50) <= 0) continue;
            int c = accept(fd, nullptr, nullptr);
            if (c < 0) continue;
            answer(c);
            close(c);
        }
    }

    // Handles one connection from start to end; a request that is cut short is neither recorded
    // nor answered.
    void answer(int c)
    {
        Seen s;
        s.head.resize(30);
        if (!readAll(c, s.head.data(), 30)) return;
        s.payload.resize(s.head[6] | s.head[7] << 8);
        if (!readAll(c, s.payload.data(), s.payload.size())) return;
        {
            // Recorded before any reply is sent, so once glowset has its answer and exits,
            // requests() is sure to contain the request. The inner block releases the lock before
            // the sending starts.
            std::lock_guard<std::mutex> g(m);
            seen.push_back(s);
        }
        const auto& q = s.payload;
        std::vector<uint8_t> r(q.begin() + 1, q.end());
        // A short request still needs room for the status bytes 10 to 13; what is added is zero.
        r.resize(std::max<size_t>(r.size(), 14), 0);
        r[0] = 0;
        for (int i = 10; i < 14; ++i) r[i] = dcaStatus;
        std::string code;
        // The location code starts at request byte 17 and ends at the NUL or the end of the
        // payload. Requests that carry none leave it empty.
        for (size_t i = 17; i < q.size() && q[i] != 0; ++i) code.push_back(char(q[i]));
        // Request byte 6 selects the command. A payload too short to have one counts as 0, which
        // matches no case, and so gets the plain status reply.
        switch (q.size() > 6 ? q[6] : 0) {
        // The reply already holds request byte 16 at its own byte 15, so a set command returns the
        // new state without further work: state 1 comes out of glowset as "0:1".
        case 3: attn = q[16]; break;
        // The get request need not reach byte 16, so the reply is made long enough for byte 15
        // first.
        case 4: r.resize(16); r[15] = attn; break;
        case 6: {
            // Cuts off whatever the request had after the status bytes, so the list text begins
            // exactly at byte 14.
            r.resize(14);
            std::string list = "P1-C1 P1-C2";
            r.insert(r.end(), list.begin(), list.end());
            r.push_back(0);
            break;
        }
        case 7: leds[code] = q[16]; break;
        // Looking up a code that was never set creates it with state 0, which is why an untouched
        // LED reads as off.
        case 8: r[15] = leds[code]; break;
        }
        uint32_t seq = le32(&s.head[14]);
        sendPacket(c, s.head.data(), 0xA0, 0x71, 0, {0x7B, 0, 1, 2});
        // Same major and minor as the real reply, so the client can tell the two apart only by
        // matching the sequence number.
        sendPacket(c, s.head.data(), 0x80, 0x55, seq + 1000, {0, 0, 0});
        sendPacket(c, s.head.data(), 0x80, 0x55, seq, r);
    }

    int fd = -1;
    std::atomic<bool> stop{false};
    // Started in the constructor's body, when the members declared below are already built, and
    // joined in the destructor's body, before they are destroyed.
    std::thread worker;
    // Guards seen, which the serving thread fills and the test's thread copies.
    std::mutex m;
    std::vector<Seen> seen;
    uint8_t attn = 0;                      // the serving thread only
    std::map<std::string, uint8_t> leds;   // the serving thread only
};

// The complete usage text, which the option tests compare byte for byte with standard output; a
// changed space or tab in the program's help has to be changed here too.
std::string usageText()
{
    std::string u =
        "\nglowset will be used to call the LED commands\n\nglowset -C <led command name>\n"
        "\t-p <port number>\n\t-c <cage number>\n\toptional flags {\n\t\t-S <state>\n"
        "\t\t-R <ring select>\n\t\t-L <location code> }\n\nPossible Values\n-C <led command name>\n";
    // The names stand in the order of their DCA minors: IsSystemAttentionSupported is 1 and
    // GetIdentifyState is 8.
    for (const char* n : {"IsSystemAttentionSupported", "GetSystemAttentionList",
                          "SetSystemAttentionState", "GetSystemAttentionState", "IsIdentifySupported",
                          "GetIdentifyList", "SetIdentifyState", "GetIdentifyState"})
        u += std::string("\t") + n + "\n";
    u += "\n-S <state>\n\t0==off; 1==on\n\n-R <ring select>\n\n\t1,2,3, or 4\n\n-L <location code>\n"
         "\tThe U<MTMS> portion of the location code is omitted on inputs and outputs to this "
         "command.\n-h   usage info \n\nOutput format:\noutput is separated by a colon\n"
         "<return code>:<return data from DCA>\n\nReturn codes:\n\t-1 == failure in command\n\n";
    return u;
}

struct Result {
    int status;
    std::string out, err;
};

// Runs the program once to its end. The port reaches it through PALUND_PORT, while -p among the
// arguments names the vport, a different number.
Result glowset(const std::vector<std::string>& args, int palundPort)
{
    Process p(binDir() + "/glowset", args, {{"PALUND_PORT", std::to_string(palundPort)}});
    Result r;
    r.status = p.wait();
    r.out = p.out();
    r.err = p.err();
    return r;
}

// Used alone when an option is given that the command does not take, and with " or not specified"
// added when a needed one is absent.
const std::string RULE = "Ring, State, and/or Location Code do not go with this command";

}  // namespace

TEST(Glowset, OptionRulesAndExitCodes)
{
    TempRoot root;
    FakeHwServer hw;
    const std::string u = usageText();
    // An exit status of 255 is -1 cut to eight bits. The cases cover both sides of the limits:
    // cage 37 is accepted and 38 refused, "5-" passes as a port but "0x101" does not.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
        int minor;  // DCA minor of the one request sent, 0: nothing sent
    } cases[] = {
        {"two arguments only", {"-h"}, 2, u, 0},
        {"no arguments", {}, 2, u, 0},
        {"help", {"-h", "-p", "1"}, 255, u, 0},
        {"unknown option", {"-x", "-p", "1"}, 255, u, 0},
        {"missing argument", {"-C", "GetIdentifyList", "-p"}, 255, u, 0},
        {"no such command", {"-C", "Blink", "-p", "1"}, 255,
         "Invalid Command, please try again with a supported LED command\n" + u, 0},
        {"port 0", {"-C", "IsIdentifySupported", "-p", "0", "-c", "1"}, 255,
         "No port specified, please provide a port next time\n" + u, 0},
        {"negative port", {"-C", "IsIdentifySupported", "-p", "-5", "-c", "1"}, 255,
         "No port specified, please provide a port next time\n" + u, 0},
        {"port followed by a dash", {"-C", "IsSystemAttentionSupported", "-p", "5-", "-c", "2"}, 0,
         "0:\n", 1},
        {"negative cage", {"-p", "3", "-c", "-1"}, 255,
         "Negative cage number, please try again with a supported LED command\n" + u, 0},
        {"cage 38", {"-p", "3", "-c", "38"}, 255, "Cage number given excceds the max allowed\n" + u, 0},
        {"hexadecimal port", {"-C", "IsIdentifySupported", "-p", "0x101", "-c", "1"}, 255,
         "Invalid port number, please give the port in decimal\n" + u, 0},
        {"port without digits", {"-C", "IsIdentifySupported", "-p", "abc", "-c", "1"}, 255,
         "Invalid port number, please give the port in decimal\n" + u, 0},
        {"state 2", {"-p", "3", "-S", "2"}, 255, "state specified but invalid type\n" + u, 0},
        {"state word", {"-p", "3", "-S", "blue"}, 255, "state specified but invalid type\n" + u, 0},
        {"state 1 as the usage shows", {"-C", "SetSystemAttentionState", "-p", "3", "-c", "2", "-S", "1"}, 0,
         "0:1\n", 3},
        {"state 0 as the usage shows", {"-C", "SetSystemAttentionState", "-p", "3", "-c", "2", "-S", "0"}, 0,
         "0:0\n", 3},
        {"no command", {"-p", "3", "-c", "2"}, 255, "No LED command given, please name one with -C\n" + u, 0},
        {"ring not allowed", {"-C", "GetSystemAttentionList", "-p", "3", "-c", "2", "-R", "1"}, 255,
         RULE + "\n" + u, 0},
        {"location not allowed", {"-C", "IsSystemAttentionSupported", "-p", "3", "-c", "2", "-L", "P1"},
         255, RULE + "\n" + u, 0},
        {"state missing", {"-C", "SetIdentifyState", "-p", "3", "-c", "2", "-L", "P1-C1"}, 255,
         RULE + " or not specified\n" + u, 0},
        {"ring missing", {"-C", "GetIdentifyList", "-p", "3", "-c", "2"}, 255,
         RULE + " or not specified\n" + u, 0},
        {"cage 37 accepted", {"-C", "GetSystemAttentionState", "-p", "3", "-c", "37"}, 0, "0:0\n", 4},
        {"support", {"-C", "IsSystemAttentionSupported", "-p", "3", "-c", "2"}, 0, "0:\n", 1},
        {"identify support", {"-C", "IsIdentifySupported", "-p", "3", "-c", "2"}, 0, "0:\n", 5},
        {"name prefix selects", {"-C", "GetIdentifyListPlease", "-p", "3", "-c", "2", "-R", "2"}, 0,
         "0:P1-C1 P1-C2\n", 6},
    };
    // Requests seen so far; the server lives through all cases, so its list only grows.
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = glowset(c.args, hw.port);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        auto reqs = hw.requests();
        // A refused command line must fail before anything reaches the server, so the count stays
        // where it was.
        if (c.minor == 0) {
            EXPECT_EQ(reqs.size(), sent);
            continue;
        }
        // An assertion that ends the test, since back() on an empty list would be undefined.
        ASSERT_EQ(reqs.size(), sent + 1);
        sent = reqs.size();
        EXPECT_EQ(reqs.back().payload[5], 6);
        EXPECT_EQ(reqs.back().payload[6], c.minor);
    }
}

// Compares whole payloads, so a byte that moves or a changed fill shows up. Port 300 does not fit
// in one byte and therefore also checks the byte order of the vport field.
TEST(Glowset, RequestsCarryTheDcaLedLayout)
{
    TempRoot root;
    FakeHwServer hw;
    const std::string code20 = "P1-C1-T2-L3-ABCDEFGH";  // 20 characters
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // Byte 2 is the cage, 6 the minor, 7 the ring, 16 the state, and the code starts at 17.
        // The 5-character code gives 17 + 5 + 1 = 23 bytes, the 4-character one 17 + 4 + 1 + 1 =
        // 23 as well.
        std::vector<uint8_t> payload;  // the whole request payload
    } cases[] = {
        {"attention list", {"-C", "GetSystemAttentionList", "-p", "300", "-c", "7"},
         {0x71, 0, 7, 0, 0, 6, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"identify list", {"-C", "GetIdentifyList", "-p", "300", "-c", "7", "-R", "3"},
         {0x71, 0, 7, 0, 0, 6, 6, 3, 0, 0, 0, 0, 0, 0, 0}},
        {"attention on", {"-C", "SetSystemAttentionState", "-p", "300", "-c", "7", "-S", "on"},
         {0x71, 0, 7, 0, 0, 6, 3, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}},
        // 5 characters: text and NUL make an even count, no fill byte.
        {"identify get, odd code", {"-C", "GetIdentifyState", "-p", "300", "-c", "7", "-L", "P1-C3"},
         {0x71, 0, 7, 0, 0, 6, 8, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 'P', '1', '-', 'C', '3', 0}},
        // 4 characters: one fill byte.
        {"identify set, even code", {"-C", "SetIdentifyState", "-p", "300", "-c", "7", "-L", "P1-C", "-S", "off"},
         {0x71, 0, 7, 0, 0, 6, 7, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 'P', '1', '-', 'C', 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = hw.requests().size();
        EXPECT_EQ(glowset(c.args, hw.port).status, 0);
        auto reqs = hw.requests();
        ASSERT_EQ(reqs.size(), before + 1);
        const Seen& s = reqs.back();
        EXPECT_EQ(s.payload, c.payload);
        EXPECT_EQ(le32(&s.head[0]), 0xABABABABu);
        EXPECT_EQ(s.head[4], 0x80);  // BPA pass-through, data request
        EXPECT_EQ(s.head[5], 0x54);
        EXPECT_EQ(le32(&s.head[8]), 300u);  // the vport given with -p
        EXPECT_EQ(s.head[12], 7);           // the cage
    }

    // A 20-character code goes whole; a longer one is cut to 30.
    EXPECT_EQ(glowset({"-C", "GetIdentifyState", "-p", "3", "-c", "2", "-L", code20}, hw.port).status, 0);
    // The payload is copied out here, because the list returned by requests() is gone at the end
    // of the statement.
    auto p = hw.requests().back().payload;
    EXPECT_EQ(std::string(p.begin() + 17, p.begin() + 37), code20);
    // 20 characters and the NUL make 21, an odd count, so a fill byte follows: 39 bytes in all.
    EXPECT_EQ(p.size(), 17u + 20 + 1 + 1);
    const std::string code40(40, 'x');
    EXPECT_EQ(glowset({"-C", "GetIdentifyState", "-p", "3", "-c", "2", "-L", code40}, hw.port).status, 0);
    p = hw.requests().back().payload;
    // Of the 40 characters 30 are sent; with the NUL that is 31, again odd, so the payload has 49
    // bytes.
    EXPECT_EQ(p.size(), 17u + 30 + 1 + 1);
}

// The steps build on each other: the server keeps its LED states between runs of glowset, so a get
// shows what an earlier set left. Their order matters.
TEST(Glowset, SetsAndReadsLedStates)
{
    TempRoot root;
    FakeHwServer hw;
    struct Step {
        std::vector<std::string> args;
        int status;
        std::string out;
    } steps[] = {
        {{"-C", "GetSystemAttentionState", "-p", "3", "-c", "2"}, 0, "0:0\n"},
        {{"-C", "SetSystemAttentionState", "-p", "3", "-c", "2", "-S", "on"}, 0, "0:1\n"},
        {{"-C", "GetSystemAttentionState", "-p", "3", "-c", "2"}, 0, "0:1\n"},
        {{"-C", "SetIdentifyState", "-p", "3", "-c", "2", "-L", "P1-C4", "-S", "on"}, 0, "0:1\n"},
        {{"-C", "GetIdentifyState", "-p", "3", "-c", "2", "-L", "P1-C4"}, 0, "0:1\n"},
        {{"-C", "GetIdentifyState", "-p", "3", "-c", "2", "-L", "P1-C5"}, 0, "0:0\n"},
        {{"-C", "SetIdentifyState", "-p", "3", "-c", "2", "-L", "P1-C4", "-S", "off"}, 0, "0:0\n"},
        {{"-C", "GetIdentifyState", "-p", "3", "-c", "2", "-L", "P1-C4"}, 0, "0:0\n"},
    };
    for (const Step& s : steps) {
        // Labels a failure with the command and its last argument, such as "SetIdentifyState off";
        // this relies on each step starting with -C and the name.
        SCOPED_TRACE(s.args[1] + " " + s.args.back());
        Result r = glowset(s.args, hw.port);
        EXPECT_EQ(r.status, s.status);
        EXPECT_EQ(r.out, s.out);
    }

    // A DCA that refuses: its status is the result and the exit status.
    hw.dcaStatus = 5;
    Result r = glowset({"-C", "GetSystemAttentionState", "-p", "3", "-c", "2"}, hw.port);
    EXPECT_EQ(r.status, 5);
    // Nothing follows the colon although the fake's reply still carries the attention state, 1 by
    // now: with a status other than 0 the data is not printed.
    EXPECT_EQ(r.out, "5:\n");
}

TEST(Glowset, NoHardwareServerFailsCleanly)
{
    TempRoot root;
    // A port nobody is expected to listen on, so that the connection is refused.
    int unused = freePort();
    Result r = glowset({"-C", "GetSystemAttentionState", "-p", "3", "-c", "2"}, unused);
    EXPECT_EQ(r.status, 255);  // -1, failure in command
    // The printed result keeps its sign, while the exit status can only show it as 255.
    EXPECT_EQ(r.out, "-1:\n");
    EXPECT_NE(r.err.find("cannot reach the hardware server on port " + std::to_string(unused)),
              std::string::npos);
}

// The same commands against the hardware-server simulator: the LED states
// it keeps per board are set and read back through glowset.
TEST(Glowset, AgainstTheSimulator)
{
    TempRoot root;
    // Boards sit in cages 1 and 3 only, and just cage 1 has a list of LED codes; the steps below
    // depend on both.
    writeFile(root.at("/tmp/leds.fab"),
              "frame num=1\n"
              "bpa vport=0x101 frame=1 code=0x00012345\n"
              "switch frame=1 cage=1 code=0x00030201 led=P1-C1,P1-C2\n"
              "switch frame=1 cage=3 code=0x00030201\n");
    int port = freePort();
    std::string ready = root.at("/tmp/palsim.ready");
    Process sim(binDir() + "/palsim", {"--fabric", root.at("/tmp/leds.fab"), "--port",
                                       std::to_string(port), "--ready-file", ready});
    // The ready file is awaited first, since glowset started too early might find no server.
    ASSERT_TRUE(waitFor([&] { return fileExists(ready); })) << sim.err();

    // Given in decimal, 257, because glowset refuses a hexadecimal port.
    const std::string vport = std::to_string(0x101);
    // Ordered like the steps against the fake server. The identify list comes back with a comma
    // here, as written after led= in the fabric, where the fake uses a space.
    struct Step {
        std::vector<std::string> args;
        int status;
        std::string out;
    } steps[] = {
        {{"-C", "GetSystemAttentionState", "-p", vport, "-c", "1"}, 0, "0:0\n"},
        {{"-C", "SetSystemAttentionState", "-p", vport, "-c", "1", "-S", "on"}, 0, "0:1\n"},
        {{"-C", "GetSystemAttentionState", "-p", vport, "-c", "1"}, 0, "0:1\n"},
        {{"-C", "GetSystemAttentionState", "-p", vport, "-c", "3"}, 0, "0:0\n"},  // per board
        {{"-C", "GetIdentifyList", "-p", vport, "-c", "1", "-R", "1"}, 0, "0:P1-C1,P1-C2\n"},
        {{"-C", "SetIdentifyState", "-p", vport, "-c", "1", "-L", "P1-C2", "-S", "on"}, 0, "0:1\n"},
        {{"-C", "GetIdentifyState", "-p", vport, "-c", "1", "-L", "P1-C2"}, 0, "0:1\n"},
        {{"-C", "GetIdentifyState", "-p", vport, "-c", "1", "-L", "P1-C1"}, 0, "0:0\n"},
        {{"-C", "IsIdentifySupported", "-p", vport, "-c", "1"}, 0, "0:\n"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.args[1] + " " + s.args.back());
        Result r = glowset(s.args, port);
        EXPECT_EQ(r.status, s.status);
        EXPECT_EQ(r.out, s.out);
    }
    // No board in cage 5: the BPA's error status comes back as the result.
    Result r = glowset({"-C", "GetSystemAttentionState", "-p", vport, "-c", "5"}, port);
    EXPECT_GT(r.status, 0);
    // 255 would mean that glowset itself failed; another value above 0 shows that the status came
    // from the server's reply.
    EXPECT_NE(r.status, 255);
    // The printed result and the exit status must be the same number.
    EXPECT_EQ(r.out, std::to_string(r.status) + ":\n");
}
