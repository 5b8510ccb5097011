#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>

#include "LogFile.h"
#include "TestSupport.h"

namespace {

const char kLog[] = "/var/lumo/log/TKR_Test.log";

TEST(LogFile, OpensUnderTheRootAndAppends)
{
    lumotest::TempRoot root;
    lumotest::writeFile(root.at(kLog), "earlier\n");
    {
        LogFile log(kLog);
        ASSERT_TRUE(log.is_open());
        EXPECT_EQ(log.fileName(), root.at(kLog));
        log << "record " << 1 << '\n';
        log.flush();
        EXPECT_EQ(lumotest::readFile(root.at(kLog)), "earlier\nrecord 1\n");
    }
    // A path already placed under the root is not placed there twice.
    LogFile again(root.at(kLog));
    EXPECT_TRUE(again.is_open());
    EXPECT_EQ(again.fileName(), root.at(kLog));
}

TEST(LogFile, MissingDirectoryDoesNotOpen)
{
    lumotest::TempRoot root;
    LogFile log("/var/lumo/nowhere/TKR_Test.log");
    EXPECT_FALSE(log.is_open());
    log << "lost" << std::endl;
    log.checkLogSize();
    EXPECT_FALSE(lumotest::fileExists(root.at("/var/lumo/nowhere")));
}

TEST(LogFile, TurnsOverToOldKeepingTheNewestRecords)
{
    lumotest::TempRoot root;
    lumotest::writeFile(root.at(kLog) + ".old", "oldest\n");
    LogFile log(kLog);
    log.setByteLimit(100);
    std::string rec(29, 'a');  // 30 bytes with the newline
    for (int i = 0; i < 4; ++i) {
        rec[0] = static_cast<char>('0' + i);
        log << rec << '\n';
        log.checkLogSize();
        EXPECT_LE(log.size(), 100 + 30);
    }
    // Four records reached 120 bytes: they went to ".old", replacing it.
    log << "fresh\n";
    log.flush();
    std::string old = lumotest::readFile(root.at(kLog) + ".old");
    EXPECT_EQ(old.size(), 120u);
    EXPECT_EQ(old.substr(0, 1), "0");
    EXPECT_EQ(old.find("oldest"), std::string::npos);
    EXPECT_EQ(lumotest::readFile(root.at(kLog)), "fresh\n");

    // Large records still turn over every time the limit is passed.
    for (int i = 0; i < 50; ++i) {
        log << std::string(40, 'b') << '\n';
        log.checkLogSize();
    }
    log.flush();
    EXPECT_LT(lumotest::readFile(root.at(kLog)).size(), 100u + 41u);
}

// A file that cannot be moved aside keeps taking records and stays bounded;
// the failure is said once.
TEST(LogFile, FailedTurnOverStartsTheFileAfreshAndSaysSoOnce)
{
    lumotest::TempRoot root;
    lumotest::writeFile(root.at(kLog) + ".old/keep", "x");   // ".old" is a directory
    testing::internal::CaptureStderr();
    {
        LogFile log(kLog);
        log.setByteLimit(100);
        std::string rec(29, 'a');
        for (int i = 0; i < 10; ++i) {
            rec[0] = static_cast<char>('0' + i);
            log << rec << '\n';
            log.checkLogSize();
            EXPECT_LE(log.size(), 100 + 30);
        }
        log << "last\n";
        log.flush();
        std::string text = lumotest::readFile(root.at(kLog));
        EXPECT_LE(text.size(), 130u);
        EXPECT_NE(text.find("last\n"), std::string::npos);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "LogFile: cannot move " + root.at(kLog) + " to " + root.at(kLog) +
                       ".old: Is a directory; the file starts afresh\n");
}

TEST(LogFile, FlushFromSignalWritesTheBufferedBytes)
{
    lumotest::TempRoot root;
    LogFile log(kLog);
    log << "before the crash\n";
    EXPECT_EQ(lumotest::readFile(root.at(kLog)), "");
    log.flushFromSignal();
    EXPECT_EQ(lumotest::readFile(root.at(kLog)), "before the crash\n");
}

TEST(LogFile, LongOutputPassesThroughTheBuffer)
{
    lumotest::TempRoot root;
    std::string big;
    {
        LogFile log(kLog);
        for (int i = 0; i < 3000; ++i)
            big += "line " + std::to_string(i) + "\n";
        log << big;
        log << 'x';
    }
    EXPECT_EQ(lumotest::readFile(root.at(kLog)), big + "x");
}

// A larger buffer keeps what was written before it, holds more than the
// built-in 8 KiB between writes, and a crash still gets all of it out.
TEST(LogFile, LargerBufferKeepsOrderAndStillFlushesFromASignal)
{
    lumotest::TempRoot root;
    LogFile log(kLog);
    log << "first\n";
    log.setBufferSize(65536);
    EXPECT_EQ(lumotest::readFile(root.at(kLog)), "first\n");
    std::string held(20000, 'a');
    log << held;
    EXPECT_EQ(lumotest::readFile(root.at(kLog)), "first\n");
    EXPECT_EQ(log.size(), 6 + 20000);
    std::string more(70000, 'b');
    log << more;   // longer than the buffer: passes through
    log.flush();
    EXPECT_EQ(lumotest::readFile(root.at(kLog)), "first\n" + held + more);
    log << held;
    log.flushFromSignal();
    EXPECT_EQ(lumotest::readFile(root.at(kLog)), "first\n" + held + more + held);
    // The process is ending: what other threads write after the handler
    // neither follows its records nor writes the buffer a second time.
    log << "after\n";
    log.flush();
    EXPECT_EQ(lumotest::readFile(root.at(kLog)), "first\n" + held + more + held);
}

// Detached bytes are written while the writers go on: whatever the writers
// write meanwhile (into the other buffer, or past it when it fills, or by a
// flush of their own) lands after them, and the size counts every byte.
TEST(LogFile, DetachedWriteKeepsTheOrderWithWritersGoingOn)
{
    lumotest::TempRoot root;
    LogFile log(kLog);
    EXPECT_FALSE(log.detach());   // nothing buffered
    log << "one\n";
    ASSERT_TRUE(log.detach());
    log << "two\n";
    EXPECT_EQ(log.size(), 8);
    log.writeDetached();
    EXPECT_EQ(lumotest::readFile(root.at(kLog)), "one\n");
    log.flush();
    EXPECT_EQ(lumotest::readFile(root.at(kLog)), "one\ntwo\n");

    // A writer thread and a flusher thread, as the daemon runs them.
    std::mutex writers;
    std::string expected = "one\ntwo\n";
    const std::string large(9000, 'x');   // more than the built-in buffer
    std::thread flusher([&] {
        for (int i = 0; i < 2000; ++i) {
            bool taken;
            {
                std::lock_guard<std::mutex> g(writers);
                taken = log.detach();
            }
            if (taken) log.writeDetached();
        }
    });
    for (int i = 0; i < 20000; ++i) {
        std::lock_guard<std::mutex> g(writers);
        std::string rec = "record " + std::to_string(i) + "\n";
        if (i % 3001 == 0) rec += large;
        log << rec;
        expected += rec;
        if (i % 997 == 0) log.flush();
    }
    flusher.join();
    EXPECT_EQ(log.size(), static_cast<long long>(expected.size()));
    log.flush();
    EXPECT_EQ(lumotest::readFile(root.at(kLog)), expected);

    // Detached bytes not yet written go out first on a crash.
    log << "detached\n";
    ASSERT_TRUE(log.detach());
    log << "buffered\n";
    log.flushFromSignal();
    log.writeDetached();   // the process is ending: writes nothing more
    EXPECT_EQ(lumotest::readFile(root.at(kLog)), expected + "detached\nbuffered\n");
}

// A crash while the flusher's write of the detached bytes is under way: the
// part that write put in the file already is not written again.
TEST(LogFile, CrashDuringTheDetachedWriteWritesOnlyItsRest)
{
    const std::string detached = "one record\nanother\n";
    for (size_t k : {size_t(0), size_t(4), detached.size()}) {
        SCOPED_TRACE(k);
        lumotest::TempRoot root;
        LogFile log(kLog);
        ASSERT_TRUE(log.is_open());
        log << "first\n";
        log.flush();
        log << detached;
        ASSERT_TRUE(log.detach());
        log << "buffered\n";
        // The flusher's write, k bytes in.
        int fd = ::open(root.at(kLog).c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, detached.data(), k), ssize_t(k));
        ::close(fd);
        log.flushFromSignal();
        EXPECT_EQ(lumotest::readFile(root.at(kLog)), "first\n" + detached + "buffered\n");
    }
}

}  // namespace
