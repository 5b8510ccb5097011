#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "LogFile.h"
#include "LogFlusher.h"
#include "TestSupport.h"

namespace {

// One log as its writers use it: the file, its lock and a flush under it.
std::mutex logLock;
LogFile* log = nullptr;
std::atomic<int> flushes{0};

void flushLog()
{
    std::lock_guard<std::mutex> g(logLock);
    log->flush();
    ++flushes;
}

struct Writer {
    LogFlusher& flusher;
    // A record as the daemon's log writes it: buffered, then the flusher
    // asked, all under the log's lock; flushed at once without a flusher.
    void record(const std::string& text)
    {
        std::lock_guard<std::mutex> g(logLock);
        *log << text << '\n';
        if (!flusher.poke()) log->flush();
    }
};

class LogFlusherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        log = new LogFile(root.at("/var/lumo/log/flushed.log"));
        path = log->fileName();
        flushes = 0;
    }
    void TearDown() override
    {
        delete log;
        log = nullptr;
    }
    bool fileHas(const std::string& text) { return lumotest::readFile(path).find(text) != std::string::npos; }

    lumotest::TempRoot root;
    std::string path;
};

// Records reach the file without their writer flushing: within the delay
// while it runs, at once by the writer before start and after stop, and
// the last ones with the stop itself.
TEST_F(LogFlusherTest, RecordsReachTheFileOnEveryRoad)
{
    LogFlusher flusher(flushLog, std::chrono::milliseconds(5));
    Writer w{flusher};
    EXPECT_FALSE(flusher.running());
    w.record("before start");
    EXPECT_TRUE(fileHas("before start"));

    flusher.start();
    EXPECT_TRUE(flusher.running());
    w.record("while running");
    EXPECT_TRUE(lumotest::waitFor([&] { return fileHas("while running"); }, std::chrono::seconds(10)));

    w.record("just before the stop");
    flusher.stop();
    EXPECT_FALSE(flusher.running());
    EXPECT_TRUE(fileHas("just before the stop"));

    w.record("after stop");
    EXPECT_TRUE(fileHas("after stop"));
}

// Many writers at once: every record arrives whole, and far fewer flushes
// than records are made (the point of the flusher).
TEST_F(LogFlusherTest, ManyWritersShareFewFlushes)
{
    LogFlusher flusher(flushLog, std::chrono::milliseconds(20));
    flusher.start();
    Writer w{flusher};
    constexpr int kThreads = 4, kRecords = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&w, t] {
            for (int i = 0; i < kRecords; ++i) w.record("writer " + std::to_string(t) + " record " + std::to_string(i));
        });
    for (std::thread& t : threads) t.join();
    flusher.stop();
    std::string text = lumotest::readFile(path);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_NE(text.find("writer " + std::to_string(t) + " record " + std::to_string(kRecords - 1) + "\n"),
                  std::string::npos);
    EXPECT_EQ(lumotest::countOf(text, "\n"), size_t(kThreads * kRecords));
    EXPECT_LT(flushes.load(), kThreads * kRecords / 4);
}

// start and stop may be called again; a second start while running is none.
TEST_F(LogFlusherTest, StartsAndStopsAgain)
{
    LogFlusher flusher(flushLog, std::chrono::milliseconds(1));
    Writer w{flusher};
    for (int round = 0; round < 3; ++round) {
        flusher.start();
        flusher.start();
        w.record("round " + std::to_string(round));
        flusher.stop();
        flusher.stop();
        EXPECT_TRUE(fileHas("round " + std::to_string(round)));
    }
}

}  // namespace
