// The bridge's log: the host's thread never waits on the file (a FIFO with no reader stands for
// a file whose writes are stuck: opening it for writing blocks until a reader comes), and
// writers that share one path never overwrite or truncate each other's lines.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/host/bridge.hpp"
#include "bridge/host/bridge_log.hpp"
#include "tests/bridge/scripted_board.hpp"
#include "tests/bridge/session.hpp"

namespace {

using namespace std::chrono_literals;

std::string Folder() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string folder = ::testing::TempDir() + "bridge_log-" + name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// The text after the line's seconds.
std::string Text(const std::string& line) { return line.size() > 11 ? line.substr(11) : line; }

// The reading end of a FIFO, opened only when the test lets the log's file come unstuck.
class Fifo {
public:
    explicit Fifo(std::string path) : path_(std::move(path)) { EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0); }
    ~Fifo() {
        if (fd_ >= 0) close(fd_);
    }
    void OpenReader() { fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK); }
    // Reads until `lines` whole lines have come (or 5 s), or with 0 until the writer closes.
    std::string Read(std::size_t lines = 0) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (lines > 0 && static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n')) >= lines) break;
            pollfd ready{fd_, POLLIN, 0};
            poll(&ready, 1, 10);
            char buffer[4096];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n > 0) text_.append(buffer, static_cast<std::size_t>(n));
            if (n == 0 && lines == 0 && closedOnce_) break;  // a writer came and went
            if (n > 0) closedOnce_ = true;
        }
        return text_;
    }

private:
    std::string path_;
    int fd_ = -1;
    std::string text_;
    bool closedOnce_ = false;
};

std::string FileText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Until the log at `path` (or its .old) holds `text`: a writer is given no more than its queue's
// room at a time, so that no line is dropped where the test counts every one.
void Written(const std::string& path, const std::string& text) {
    EXPECT_TRUE(WaitFor([&] {
        return FileText(path).find(text) != std::string::npos || FileText(path + ".old").find(text) != std::string::npos;
    })) << text;
}

// The bridge logs while the board comes, is reset and comes back, and while the host draws: the
// log's file is stuck the whole time, and neither the host nor the board waits for it.
TEST(BridgeLogTest, PortWritesGoOnWhileTheLogsFileIsStuck) {
    const std::string folder = Folder();
    Fifo fifo(folder + "/bridge.log");
    ScriptedBoard board;
    auto bridge = std::make_unique<Bridge>(board, BridgeOptions{.Device = "scripted", .LogPath = folder + "/bridge.log"});
    ASSERT_TRUE(WaitFor([&] { return bridge->State().Connected; }));
    double clock = 1000;
    const std::vector<PortAccess> session = DriverSession();
    Feed(*bridge, session, clock);
    board.Reset();
    ASSERT_TRUE(WaitFor([&] { return bridge->State().Reconnects == 1; }));
    Feed(*bridge, FullFrame(3), clock);
    EXPECT_TRUE(bridge->Drain(5000)) << bridge->StateLine();
    EXPECT_EQ(board.Rejected(), 0);

    fifo.OpenReader();  // the file comes unstuck: what was logged meanwhile is written
    bridge.reset();
    const std::string text = fifo.Read();
    for (const char* said : {"bridge on scripted", "opened scripted", "sending the power-up", "the board was reset",
                             "replaying the power-up", "bridge stopped"}) {
        EXPECT_NE(text.find(said), std::string::npos) << said << " in\n" << text;
    }
}

// Lines beyond the queue's room while the file is stuck are counted, and the next line written
// says how many; so does the last, when the log stops with lines uncounted in the file.
TEST(BridgeLogTest, LinesBeyondTheQueueAreCountedAndSaidInTheNextLine) {
    const std::string folder = Folder();
    Fifo fifo(folder + "/bridge.log");
    auto log = std::make_unique<BridgeLog>(folder + "/bridge.log");
    const std::size_t sent = BridgeLogQueuedLines + 36;
    for (std::size_t i = 0; i < sent; ++i) log->Add("line " + std::to_string(i));
    fifo.OpenReader();
    std::string text = fifo.Read(BridgeLogQueuedLines);  // the queue is empty again
    log->Add("after");
    for (std::size_t i = 0; i < 3 * BridgeLogQueuedLines; ++i) log->Add("more");  // some may not fit
    log.reset();
    text = fifo.Read();

    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(Text(line));
    ASSERT_GT(lines.size(), BridgeLogQueuedLines + 1);
    for (std::size_t i = 0; i < BridgeLogQueuedLines; ++i) EXPECT_EQ(lines[i], "line " + std::to_string(i));
    EXPECT_EQ(lines[BridgeLogQueuedLines],
              "after (36 lines before this one were not logged: the log's file was not written in time)");
    // Every line of the last burst is written or counted: the counts said add up to what was sent.
    std::size_t more = 0, counted = 0;
    for (std::size_t i = BridgeLogQueuedLines + 1; i < lines.size(); ++i) {
        if (lines[i].starts_with("more")) ++more;
        const std::size_t open = lines[i].find(" (");
        if (open != std::string::npos) counted += std::stoul(lines[i].substr(open + 2));
    }
    EXPECT_EQ(more + counted, 3 * BridgeLogQueuedLines) << text;
}

// Two writers on one path (two LCDd, or two hosts with the same log), the cap crossed once:
// every line of each is in the file or in the .old one, once, whole, in its writer's order.
TEST(BridgeLogTest, TwoWritersOnOnePathLoseNothingWhenTheFileIsMovedAside) {
    const std::string folder = Folder(), path = folder + "/bridge.log";
    constexpr uint64_t Cap = 4096;
    constexpr int Each = 60;  // two writers' lines of about 50 bytes: more than the cap, less than twice
    {
        BridgeLog a(path, Cap), b(path, Cap);
        for (int i = 0; i < Each; ++i) {
            const std::string tail = std::to_string(i) + " ..........................";
            a.Add("writer a line " + tail);
            b.Add("writer b line " + tail);
            if (i % 20 == 19) {
                Written(path, "writer a line " + tail);
                Written(path, "writer b line " + tail);
            }
        }
    }
    ASSERT_TRUE(std::filesystem::exists(path + ".old"));
    EXPECT_LE(std::filesystem::file_size(path), Cap);
    std::map<char, std::vector<int>> seen;
    for (const std::string& file : {path + ".old", path}) {
        for (const std::string& line : Lines(file)) {
            const std::string text = Text(line);
            ASSERT_TRUE(text.starts_with("writer ") && text.ends_with(" ..........................")) << line;
            seen[text[7]].push_back(std::stoi(text.substr(14)));
        }
    }
    for (const char writer : {'a', 'b'}) {
        std::vector<int> expected(Each);
        for (int i = 0; i < Each; ++i) expected[static_cast<std::size_t>(i)] = i;
        EXPECT_EQ(seen[writer], expected) << writer;
    }
}

// Past the cap many times: the file and the .old one each stay within the cap (and a line), and
// together hold the last lines, in order, none missing between them.
TEST(BridgeLogTest, PastTheCapTheFileIsMovedAsideAndTheLastLinesAreKept) {
    const std::string folder = Folder(), path = folder + "/bridge.log";
    constexpr uint64_t Cap = 1024;
    constexpr int Sent = 400;
    {
        BridgeLog log(path, Cap);
        for (int i = 0; i < Sent; ++i) {
            log.Add("line " + std::to_string(i));
            if (i % 40 == 39) Written(path, " line " + std::to_string(i) + "\n");
        }
    }
    std::vector<int> kept;
    for (const std::string& file : {path + ".old", path}) {
        EXPECT_LE(std::filesystem::file_size(file), Cap + 32) << file;
        for (const std::string& line : Lines(file)) kept.push_back(std::stoi(Text(line).substr(5)));
    }
    ASSERT_GT(kept.size(), Cap / 32);
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], Sent - static_cast<int>(kept.size() - i));
}

// A move aside that fails (here <path>.old is a folder with a file in it; under LCDd as nobody,
// no right to the log's folder) is said once, and every line is still appended.
TEST(BridgeLogTest, AMoveAsideThatFailsIsSaidOnceAndTheLogGoesOn) {
    const std::string folder = Folder(), path = folder + "/bridge.log";
    std::filesystem::create_directories(path + ".old");
    std::ofstream(path + ".old/keep") << "in the way";
    constexpr int Sent = 200;
    {
        BridgeLog log(path, 1024);
        for (int i = 0; i < Sent; ++i) {
            log.Add("line " + std::to_string(i));
            if (i % 40 == 39) Written(path, " line " + std::to_string(i) + "\n");
        }
    }
    int lines = 0, said = 0;
    for (const std::string& line : Lines(path)) {
        if (Text(line).starts_with("line ")) {
            EXPECT_EQ(Text(line), "line " + std::to_string(lines)) << line;
            ++lines;
        } else {
            EXPECT_NE(line.find("cannot move " + path + " to " + path + ".old: "), std::string::npos) << line;
            EXPECT_NE(line.find("the log goes on past 1 KiB"), std::string::npos) << line;
            ++said;
        }
    }
    EXPECT_EQ(said, 1);
    EXPECT_EQ(lines, Sent);
}

}  // namespace
