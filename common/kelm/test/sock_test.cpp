/*
 * Exercises the socket wrappers on real descriptors: connected local pairs for sending and
 * receiving, and a loopback listener for connecting. The stream tests check that a call moves the
 * whole count or fails with -1, whatever signals, short transfers, pauses or a closing peer do in
 * between. Where the reason for a failure matters, errno is checked right after the call. The
 * connect test covers success, a refused port and a host name that does not resolve.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "INET_Addr.h"
#include "SOCK_Connect.h"
#include "SOCK_Stream.h"
#include "Sig_Action.h"
#include "TimeVal.h"

namespace {

using Clock = std::chrono::steady_clock;

// A connected pair that closes what is still open when the test ends; -1 marks an end already
// closed.
struct Pair {
    int fd[2];
    Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~Pair()
    {
        if (fd[0] >= 0)
            ::close(fd[0]);
        if (fd[1] >= 0)
            ::close(fd[1]);
    }
    void closePeer()
    {
        ::close(fd[1]);
        // Keeps the destructor from closing the same number again, which could by then belong to
        // another descriptor.
        fd[1] = -1;
    }
};

// Does nothing, but has to be a real handler: an ignored signal would not interrupt a blocked
// call.
void interrupted(int) {}

TEST(SOCK_Stream, SendxDeliversWholeBufferThroughSignalsAndShortWrites)
{
    // No SA_RESTART: every signal makes the blocked send return EINTR or a
    // short count.
    Sig_Action act(interrupted, nullptr, 0);
    // Receives the previous action, which is put back once the sender has been joined.
    Sig_Action old(nullptr, nullptr, 0);
    ASSERT_EQ(act.register_action(SIGUSR1, &old), 0);

    Pair p;
    // Buffers this small cannot take the 1 MiB at once, so the sender blocks again and again and
    // gives the signals something to interrupt.
    int small = 4096;
    setsockopt(p.fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(p.fd[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    SOCK_Stream s;
    s.set_handle(p.fd[0]);

    std::vector<unsigned char> out(1 << 20);
    // i * 7 alone repeats every 256 bytes. Adding i / 251 shifts the pattern, so byte 0 is 0 but
    // byte 256 is 1, and a lost or doubled block shows up.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<unsigned char>(i * 7 + i / 251);
    std::atomic<bool> sending{true};
    int rc = 0;
    std::thread sender([&] {
        rc = s.sendx(out.data(), static_cast<unsigned int>(out.size()), 0);
        sending = false;
    });
    pthread_t target = sender.native_handle();
    std::vector<unsigned char> in;
    in.reserve(out.size());
    unsigned char buf[1500];
    int signals = 0;
    while (in.size() < out.size()) {
        if (sending) {
            // The sender is not joined before the loop ends, so its handle stays valid even if it
            // finishes just after the check.
            pthread_kill(target, SIGUSR1);
            ++signals;
        }
        // Bounded, so a sender that gave up midway fails the test, not hangs it.
        pollfd w = {p.fd[1], POLLIN, 0};
        int ready = ::poll(&w, 1, 2000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        // At most 1500 bytes a round means at least 700 rounds for the whole megabyte, which
        // leaves room for many signals.
        ssize_t n = ::read(p.fd[1], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        ASSERT_GT(n, 0);
        in.insert(in.end(), buf, buf + n);
    }
    sender.join();
    old.register_action(SIGUSR1, nullptr);
    // Guards the test itself: with hardly any signals sent, a complete transfer would prove
    // little.
    EXPECT_GT(signals, 10);
    EXPECT_EQ(rc, static_cast<int>(out.size()));
    EXPECT_TRUE(in == out);
}

TEST(SOCK_Stream, SendxToAClosedPeerFailsWithoutSigpipe)
{
    Pair p;
    p.closePeer();
    SOCK_Stream s;
    s.set_handle(p.fd[0]);
    char data[64] = {};
    // SIGPIPE ends the process by default, so merely getting to the errno check shows that the
    // signal was held off.
    EXPECT_EQ(s.sendx(data, sizeof data, 0), -1);
    EXPECT_EQ(errno, EPIPE);
}

TEST(SOCK_Stream, RecvNCollectsPiecesAndSeesAClosedPeer)
{
    Pair p;
    SOCK_Stream s;
    s.set_handle(p.fd[0]);
    std::thread writer([&] {
        char a[10], b[20];
        for (int i = 0; i < 10; ++i) a[i] = static_cast<char>(i);
        for (int i = 0; i < 20; ++i) b[i] = static_cast<char>(10 + i);
        ASSERT_EQ(::write(p.fd[1], a, 10), 10);
        // The pause lets the first 10 bytes arrive alone, so recv_n has to go on reading to reach
        // 30. The values run from 0 to 29 across both pieces, which also checks their order.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(::write(p.fd[1], b, 20), 20);
    });
    char got[30];
    EXPECT_EQ(s.recv_n(got, 30, nullptr, 0), 30);
    writer.join();
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(got[i], i);

    ASSERT_EQ(::write(p.fd[1], got, 5), 5);
    p.closePeer();
    // Five bytes did arrive, but a count short of 30 is reported as -1, not as 5.
    EXPECT_EQ(s.recv_n(got, 30, nullptr, 0), -1);
}

TEST(SOCK_Stream, RecvBlockTimesOutWithEtimeAndReportsReset)
{
    Pair p;
    SOCK_Stream s;
    s.set_handle(p.fd[0]);
    char got[8];
    TimeVal limit(0, 200000);
    auto start = Clock::now();
    EXPECT_EQ(s.recv_n(got, sizeof got, &limit, 0), -1);
    EXPECT_EQ(errno, ETIME);
    auto took = Clock::now() - start;
    // A little under the 200 ms limit, to allow for coarse timing.
    EXPECT_GE(took, std::chrono::milliseconds(190));
    EXPECT_LT(took, std::chrono::seconds(2));

    // A zero time-out waits for the data however long it takes.
    TimeVal forever(0, 0);
    std::thread writer([&] {
        // Longer than the 200 ms limit used above, so taking zero for a short limit would fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(::write(p.fd[1], "abcdefgh", 8), 8);
    });
    EXPECT_EQ(s.recv_block(got, sizeof got, &forever, 0), 8);
    writer.join();

    ASSERT_EQ(::write(p.fd[1], "abc", 3), 3);
    p.closePeer();
    // Three of eight bytes and then the end of the stream: the close is reported at once as a
    // reset, not as a time-out.
    EXPECT_EQ(s.recv_block(got, sizeof got, &limit, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
}

TEST(SOCK_Connect, ConnectsAndFailsCleanly)
{
    int lst = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the system picks a free one and getsockname reads it back.
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(lst, 1), 0);
    socklen_t len = sizeof a;
    getsockname(lst, reinterpret_cast<sockaddr*>(&a), &len);
    unsigned short port = ntohs(a.sin_port);

    INET_Addr addr(port, "127.0.0.1");
    EXPECT_EQ(addr.sock_addr.sin_family, AF_INET);
    EXPECT_EQ(addr.sock_addr.sin_port, htons(port));
    SOCK_Connect c;
    SOCK_Stream s;
    // Nobody calls accept: the system completes the connection from the listen queue.
    ASSERT_EQ(c.connect(s, addr, nullptr), 0);
    EXPECT_GE(s.get_handle(), 0);
    ::close(s.get_handle());
    ::close(lst);

    // Now nobody listens there.
    SOCK_Stream none;
    SOCK_Connect c2;
    EXPECT_EQ(c2.connect(none, addr, nullptr), -1);
    // A failed connect leaves -1 in both objects, so there is no descriptor to close.
    EXPECT_EQ(c2.sock, -1);
    EXPECT_EQ(none.get_handle(), -1);

    // The top-level name invalid is reserved and never resolves. The address then consists of zero
    // bytes only, and connect must turn it down.
    INET_Addr bad(port, "no-such-host.invalid");
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&bad.sock_addr);
    for (size_t i = 0; i < sizeof bad.sock_addr; ++i)
        EXPECT_EQ(raw[i], 0u);
    EXPECT_EQ(c2.connect(none, bad, nullptr), -1);
}

}  // namespace
