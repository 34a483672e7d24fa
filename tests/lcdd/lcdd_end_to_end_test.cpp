// The module under the real LCDd (Debian's lcdproc package), with Trace= only: a client speaks
// LCDproc's protocol to it over a socket, LCDd is stopped (so close() calls LCD_CleanUp), and
// the virtual panel decodes the trace. The widgets must appear pixel for pixel, and after every
// flush the panel must show exactly what LCDd drew. Then the real lcdproc client runs for a few
// seconds, and its screens must come through. And with Port=0x378, LCDd's log must show the
// address taken and then what the port access says.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/host/bridge.hpp"
#include "tools/font/font5x7.hpp"
#include "tools/lcdd/canvas.hpp"
#include "tools/panel/session.hpp"
#include "trace/trace_format.hpp"

namespace {

using namespace std::chrono_literals;
using namespace lcdd;

constexpr const char* Lcdd = "/usr/sbin/LCDd";
constexpr const char* LcdprocClient = "/usr/bin/lcdproc";

// Foreground=FC and Background=03 in the test's configuration, as the panel shows them: each
// 3- or 2-bit value at its top level, 0x0F, drawn as 255. With the backlight off the module
// halves them: 6C and 01, red and green at level 6 (102), blue at level 4 (68).
constexpr Rgb Fg{255, 255, 0}, Bg{0, 0, 255};
constexpr Rgb DimFg{102, 102, 0}, DimBg{0, 0, 68};

// A port nobody listens on now: the system picks it, we let it go for LCDd to take.
int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

int Connect(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return s;
    close(s);
    return -1;
}

// `withoutPortAccess`: as root, the program loses the right to port I/O (CAP_SYS_RAWIO), so
// that it can never reach a real port on the machine running the tests. `groups`: as root, the
// program's supplementary groups, as a service manager gives them.
pid_t Spawn(const std::vector<std::string>& command, const std::string& log, bool withoutPortAccess = false,
            const std::vector<gid_t>& groups = {}) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (withoutPortAccess && getuid() == 0 && prctl(PR_CAPBSET_DROP, CAP_SYS_RAWIO, 0, 0, 0) != 0) _exit(126);
        if (!groups.empty() && setgroups(groups.size(), groups.data()) != 0) _exit(125);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1), dup2(out, 2);
        std::vector<char*> argv;
        for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// SIGTERM, then SIGKILL if it has not ended within the time. Returns the wait status.
int Stop(pid_t pid, std::chrono::milliseconds patience = 10s) {
    kill(pid, SIGTERM);
    int status = 0;
    for (auto end = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < end;) {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return status;
}

std::string FileText(const std::string& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

constexpr const char* TestColours = "Foreground=FC\nBackground=03\n";

// LCDd with the module from the build folder and its own configuration, on a free port. The
// module's section has `keys`, and a trace in the server's folder if `traced`. LCDd runs as
// `user` once its drivers have started, if given; otherwise as the tests' user.
class LcddServer {
public:
    explicit LcddServer(const std::string& keys = TestColours, bool traced = true, const std::string& user = "",
                        const std::vector<gid_t>& groups = {}) {
        char pattern[] = "/tmp/c350lcdd-XXXXXX";
        dir = mkdtemp(pattern);
        port = FreePort();
        trace = dir + "/lcdd.trace";
        std::ofstream(dir + "/LCDd.conf") << "[server]\n"
                                             "DriverPath=" C350_MODULE_DIR "\n"
                                             "Driver=c350lcd\n"
                                             "Bind=127.0.0.1\n"
                                          << "Port=" << port << "\n"
                                          << "ReportLevel=5\n"  // with the module's line for each flush
                                             "ReportToSyslog=no\n"
                                             "ServerScreen=no\n"
                                             "WaitTime=2\n"
                                          << (!user.empty() ? "User=" + user + "\n" : getuid() == 0 ? "User=root\n" : "")
                                          << "[c350lcd]\n"
                                          << (traced ? "Trace=" + trace + "\n" : "") << keys;
        pid = Spawn({Lcdd, "-f", "-c", dir + "/LCDd.conf"}, Log(), true, groups);
    }
    ~LcddServer() {
        if (pid > 0) Stop(pid);
        std::system(("rm -rf " + dir).c_str());
    }
    std::string Log() const { return dir + "/LCDd.log"; }

    // A connection once LCDd listens (its init shows the start-up picture for two seconds).
    int Connection() {
        for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
            if (int s = Connect(port); s >= 0) return s;
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = 0;
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << "LCDd did not start:\n" << FileText(Log());
        return -1;
    }

    // The wait status of an LCDd that ends by itself; nothing if it still runs after 20 s.
    std::optional<int> Ended() {
        int status = 0;
        for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;
                return status;
            }
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    // Stops LCDd, which closes the module, and plays the trace into the virtual panel.
    Session StopAndDecode() {
        const int status = Stop(pid);
        pid = 0;
        EXPECT_TRUE(WIFEXITED(status)) << FileText(Log());
        const TraceContents contents = ReadTraceFile(trace);
        EXPECT_EQ(contents.Error, "");
        return RunSession(contents.Accesses);
    }

    std::string dir, trace;
    int port = 0;
    pid_t pid = 0;
};

// The panel's picture after each flush. A flush may send several areas, one call each; the
// module's line in LCDd's log says how many, flush by flush.
std::vector<Image> AfterEachFlush(const Session& session, const std::string& log) {
    std::vector<Image> pictures;
    const std::regex flushLine("c350lcd: flush: ([0-9]+) areas");
    std::size_t call = 0;
    for (std::sregex_iterator line(log.begin(), log.end(), flushLine), end; line != end; ++line) {
        for (int areas = std::stoi((*line)[1]); areas > 0; --areas, ++call) {
            while (call < session.Calls.size() && session.Calls[call].Name != "LCD_SendToGfxMemory") ++call;
            if (call == session.Calls.size()) {
                ADD_FAILURE() << "the log has more areas than the trace has calls";
                return pictures;
            }
        }
        // Frames are taken where the next call begins, and one like the frame before is left out.
        const std::size_t next = call < session.Calls.size() ? session.Calls[call].Start : session.Accesses;
        const auto after = std::find_if(session.Frames.rbegin(), session.Frames.rend(),
                                        [&](const Frame& f) { return f.Position <= next; });
        if (after == session.Frames.rend()) {
            ADD_FAILURE() << "no frame before access " << next;
            return pictures;
        }
        pictures.push_back(after->Pixels);
    }
    return pictures;
}

// Sends one line of LCDproc's protocol and returns the server's answer, past the "listen" and
// "ignore" notices LCDd sends when a screen comes and goes.
std::string Say(int s, const std::string& line) {
    const std::string text = line + "\n";
    // MSG_NOSIGNAL: should LCDd have died, the test fails instead of ending on SIGPIPE.
    EXPECT_EQ(send(s, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    for (;;) {
        std::string answer;
        char c;
        while (read(s, &c, 1) == 1 && c != '\n') answer += c;
        if (!answer.starts_with("listen ") && !answer.starts_with("ignore ")) return answer;
    }
}

// The text of a row, read back through the font table; '\x7f' for a cell that is no glyph.
std::string TextOf(const Image& frame, int row, Rgb fg, Rgb bg) {
    std::string text;
    for (int column = 0; column < Columns; ++column) {
        char found = '\x7f';
        for (char c = ' '; c <= '~' && found == '\x7f'; ++c) {
            bool same = true;
            for (int y = 0; y < CellHeight && same; ++y) {
                for (int x = 0; x < CellWidth && same; ++x) {
                    const bool lit = y < GlyphHeight && x < GlyphWidth && (GlyphOf(c)[y] & (0x10 >> x));
                    same = frame.At(GridLeft + column * CellWidth + x, GridTop + row * CellHeight + y) == (lit ? fg : bg);
                }
            }
            if (same) found = c;
        }
        text += found;
    }
    return text;
}

void ExpectCell(const Image& frame, int column, int row, const uint8_t (&rows)[GlyphHeight], const char* what) {
    for (int y = 0; y < CellHeight; ++y) {
        for (int x = 0; x < CellWidth; ++x) {
            const bool lit = y < GlyphHeight && x < GlyphWidth && (rows[y] & (0x10 >> x));
            ASSERT_EQ(frame.At(GridLeft + column * CellWidth + x, GridTop + row * CellHeight + y), lit ? Fg : Bg)
                << what << " in cell " << column << "," << row << ", pixel " << x << "," << y;
        }
    }
}

// The pixels from (x, y) on, in `count` steps of (dx, dy), that show the foreground.
int LitRun(const Image& frame, int x, int y, int dx, int dy, int count) {
    int lit = 0;
    while (lit < count && frame.At(x + lit * dx, y + lit * dy) == Fg) ++lit;
    return lit;
}

TEST(LcddEndToEnd, WidgetsFromTheProtocolReachThePanelPixelForPixel) {
    LcddServer server;
    const int s = server.Connection();
    ASSERT_GE(s, 0);
    const std::string hello = Say(s, "hello");
    EXPECT_NE(hello.find("lcd wid 16 hgt 8 cellwid 6 cellhgt 8"), std::string::npos) << hello;
    for (const char* line : {
             "screen_add w", "screen_set w -priority foreground -heartbeat off",
             "widget_add w s string", "widget_set w s 1 1 {Hi C350!}",
             "widget_add w h hbar", "widget_set w h 1 3 50",     // 50 pixels long
             "widget_add w v vbar", "widget_set w v 16 8 20",    // 20 pixels high
             "widget_add w i1 icon", "widget_set w i1 1 5 HEART_FILLED",
             "widget_add w i2 icon", "widget_set w i2 2 5 ARROW_UP",
             "widget_add w i3 icon", "widget_set w i3 3 5 CHECKBOX_ON",
             "widget_add w n num", "widget_set w n 10 7",
             "widget_add w c num", "widget_set w c 13 10"}) {
        EXPECT_EQ(Say(s, line), "success") << line;
    }
    std::this_thread::sleep_for(1500ms);  // LCDd draws eight frames a second
    const Session session = server.StopAndDecode();
    close(s);

    EXPECT_TRUE(session.Faults.Empty()) << session.Faults.Listed().front().What;
    // LCDd's farewell is the last flush; the one before it shows the screen of widgets.
    const std::vector<Image> flushes = AfterEachFlush(session, FileText(server.Log()));
    const auto farewell = std::find_if(flushes.rbegin(), flushes.rend(), [](const Image& picture) {
        return TextOf(picture, 3, Fg, Bg) == "Thanks for using" || TextOf(picture, 3, DimFg, DimBg) == "Thanks for using";
    });
    ASSERT_NE(farewell, flushes.rend()) << "no farewell frame";
    ASSERT_NE(std::next(farewell), flushes.rend());
    const Image& shown = *std::next(farewell);
    ASSERT_EQ(shown.Width, VisibleWidth);

    const std::string text = "Hi C350!";
    for (int i = 0; i < 8; ++i) ExpectCell(shown, i, 0, GlyphOf(text[i]), "the string");

    // LCDd hands over 520 thousandths of the 16 cells right of the bar (49.9 pixels) and 312 of
    // the 8 cells above (19.97 pixels): whole pixels, the client's 50 and 20.
    for (int y = 0; y < GlyphHeight; ++y) {
        EXPECT_EQ(LitRun(shown, GridLeft, GridTop + 2 * CellHeight + y, 1, 0, 96), 50) << "hbar row " << y;
    }
    EXPECT_EQ(shown.At(GridLeft, GridTop + 2 * CellHeight + GlyphHeight), Bg);
    for (int x = 0; x < GlyphWidth; ++x) {
        EXPECT_EQ(LitRun(shown, GridLeft + 15 * CellWidth + x, GridTop + 8 * CellHeight - 1, 0, -1, 64), 20) << "vbar column " << x;
    }
    EXPECT_EQ(shown.At(GridLeft + 15 * CellWidth + GlyphWidth, GridTop + 8 * CellHeight - 1), Bg);

    ExpectCell(shown, 0, 4, *IconBitmap(IconHeartFilled), "HEART_FILLED");
    ExpectCell(shown, 1, 4, *IconBitmap(IconArrowUp), "ARROW_UP");
    ExpectCell(shown, 2, 4, *IconBitmap(IconCheckboxOn), "CHECKBOX_ON");

    // Big digits: every font pixel of '7' a BigScaleX x BigScaleY block over cells 10-12, the
    // colon's two lit columns over cell 13.
    const auto big = [&](int column, char c, int firstFontColumn, int fontColumns, int left) {
        for (int y = 0; y < GlyphHeight * BigScaleY; ++y) {
            for (int x = 0; x < fontColumns * BigScaleX; ++x) {
                const bool lit = GlyphOf(c)[y / BigScaleY] & (0x10 >> (firstFontColumn + x / BigScaleX));
                ASSERT_EQ(shown.At(GridLeft + column * CellWidth + left + x, GridTop + BigDigitTop + y), lit ? Fg : Bg)
                    << "big " << c << " pixel " << x << "," << y;
            }
        }
    };
    big(9, '7', 0, GlyphWidth, BigDigitLeft);
    big(12, ':', BigColonFirstColumn, BigColonColumns, 0);
}

// The panel as the module's picture shows it, in the test's colours.
Image InTestColours(const FrameBuffer& frame) {
    Image image(VisibleWidth, VisibleHeight);
    for (int y = 0; y < VisibleHeight; ++y) {
        for (int x = 0; x < VisibleWidth; ++x) {
            const uint8_t p = frame[static_cast<std::size_t>(y * VisibleWidth + x)];
            image.Set(x, y, p == 0xFC ? Fg : p == 0x03 ? Bg : p == 0x6C ? DimFg : p == 0x01 ? DimBg : Rgb{1, 2, 3});
        }
    }
    return image;
}

struct Screen {
    std::string Counter, Middle;
    bool BacklightOn = true;
};

// What LCDd draws for the screen below, with the heart filled or open.
Image Drawn(const Screen& screen, bool heartFilled) {
    Canvas canvas(0xFC, 0x03);
    canvas.String(0, 0, "Count");
    canvas.String(4, 3, screen.Middle.c_str());
    canvas.String(0, 7, screen.Counter.c_str());
    canvas.DrawIcon(Columns - 1, 0, heartFilled ? IconHeartFilled : IconHeartOpen);
    return InTestColours(screen.BacklightOn ? canvas.Pixels() : Dimmed(canvas.Pixels()));
}

// The screen: LCDd's heartbeat and a counter in the bottom-left cell, four changes a
// second, with a line in the middle changing now and then and the backlight going off and on
// (every pixel changes). Each change is one command, so LCDd draws either the screen before
// it or the one after. After every flush the panel must show exactly one of them, in order,
// with the heart filled or open. The section also has three values the module cannot use:
// LCDd must go on with their defaults.
TEST(LcddEndToEnd, EveryFlushLeavesThePanelExactlyAsLcddDrewIt) {
    LcddServer server(std::string(TestColours) + "Contrast=1001\nDelay=fast\nUpperLines=maybe\n");
    const int s = server.Connection();
    ASSERT_GE(s, 0);
    Say(s, "hello");
    std::vector<std::pair<std::string, Screen>> steps = {
        {"screen_set s -priority foreground", {"0", "ab"}}};
    Screen screen = steps.front().second;
    for (int i = 1; i <= 14; ++i) {
        if (i == 9 || i == 11) {
            screen.BacklightOn = i == 11;
            steps.push_back({i == 9 ? "backlight off" : "backlight on", screen});
        } else if (i % 4 == 0) {
            screen.Middle = std::string(static_cast<std::size_t>(i / 4), static_cast<char>('o' + i));
            steps.push_back({"widget_set s m 5 4 {" + screen.Middle + "}", screen});
        } else {
            screen.Counter = std::to_string(i % 10);
            steps.push_back({"widget_set s n 1 8 {" + screen.Counter + "}", screen});
        }
    }
    for (const char* line : {"screen_add s", "screen_set s -priority hidden -heartbeat on", "widget_add s t string",
                             "widget_set s t 1 1 Count", "widget_add s m string", "widget_set s m 5 4 {ab}",
                             "widget_add s n string", "widget_set s n 1 8 {0}"}) {
        EXPECT_EQ(Say(s, line), "success") << line;
    }
    for (const auto& [line, ignored] : steps) {
        EXPECT_EQ(Say(s, line), "success") << line;
        std::this_thread::sleep_for(250ms);
    }
    std::this_thread::sleep_for(500ms);
    const Session session = server.StopAndDecode();
    close(s);
    const std::string log = FileText(server.Log());

    for (const char* warning : {"c350lcd: Contrast=1001 must be between 0 and 1000; using default 500",
                                "c350lcd: Delay=fast is not a number; using default 0",
                                "c350lcd: UpperLines=maybe is not yes or no; using default no"}) {
        EXPECT_NE(log.find(warning), std::string::npos) << warning << "\n" << log;
    }
    EXPECT_TRUE(session.Faults.Empty()) << session.Faults.Listed().front().What;
    const std::vector<Image> flushes = AfterEachFlush(session, log);
    const auto shows = [&](const Image& picture, std::size_t step) {
        return picture == Drawn(steps[step].second, true) || picture == Drawn(steps[step].second, false);
    };
    auto flush = std::find_if(flushes.begin(), flushes.end(), [&](const Image& p) { return shows(p, 0); });
    ASSERT_NE(flush, flushes.end()) << "the screen never appeared";
    std::size_t step = 0, checked = 0;
    bool dimmed = false;  // a screen with the backlight off was seen: every pixel changed twice
    for (; flush != flushes.end() && TextOf(*flush, 3, Fg, Bg) != "Thanks for using"; ++flush, ++checked) {
        std::size_t next = step;
        while (next < steps.size() && !shows(*flush, next)) ++next;
        ASSERT_LT(next, steps.size()) << "flush " << flush - flushes.begin() << " shows no screen at or after \""
                                      << steps[step].first << "\"";
        step = next;
        dimmed = dimmed || !steps[step].second.BacklightOn;
    }
    EXPECT_EQ(step, steps.size() - 1) << "the last screen never appeared";
    EXPECT_TRUE(dimmed) << "the backlight was never seen off";
    EXPECT_GE(checked, steps.size());
}

// LCDd killed in the middle of a session, as a crash would end it: every record stored before
// the kill is in the trace, and every flush LCDd had logged reads back whole.
TEST(LcddEndToEnd, TraceOfAKilledLcddReadsBackUpToTheKill) {
    LcddServer server;
    const int s = server.Connection();
    ASSERT_GE(s, 0);
    Say(s, "hello");
    for (const char* line : {"screen_add s", "screen_set s -priority foreground -heartbeat on", "widget_add s n string"}) {
        EXPECT_EQ(Say(s, line), "success") << line;
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Say(s, "widget_set s n 1 8 {" + std::to_string(i) + "}"), "success");
        std::this_thread::sleep_for(250ms);
    }
    kill(server.pid, SIGKILL);
    int status = 0;
    waitpid(server.pid, &status, 0);
    server.pid = 0;
    close(s);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const TraceContents trace = ReadTraceFile(server.trace);
    ASSERT_EQ(trace.Error, "");
    EXPECT_EQ(trace.Flags & TraceFinished, 0u) << "nobody finished the file";
    const Session session = RunSession(trace.Accesses);
    ASSERT_FALSE(session.Calls.empty());
    for (const LinkFault& fault : session.Faults.Listed()) {  // only the call the kill cut short may be unfinished
        EXPECT_GE(fault.Position, session.Calls.back().Start) << fault.What;
    }
    const std::string log = FileText(server.Log());
    const std::regex flushLine("c350lcd: flush: ([0-9]+) areas");
    std::size_t logged = 0;
    for (std::sregex_iterator line(log.begin(), log.end(), flushLine), end; line != end; ++line) {
        logged += std::stoul((*line)[1]);
    }
    std::size_t recorded = 0;
    for (const CallStats& call : session.Calls) recorded += call.Name == "LCD_SendToGfxMemory";
    EXPECT_GE(logged, 8u) << log;
    EXPECT_GE(recorded, logged) << "a flush LCDd logged is missing from the trace";
}

// There is no parallel port here: LCDd's log must show Port=0x378 taken as the port, and then
// what the port access says. LCDd runs without the right to port I/O, so it says no.
TEST(LcddEndToEnd, PortInLcddsUsualFormIsTakenAndThePortAccessReported) {
    LcddServer server("Port=0x378\n", false);
    const std::optional<int> status = server.Ended();
    const std::string log = FileText(server.Log());
    ASSERT_TRUE(status) << "LCDd runs without port access:\n" << log;
    EXPECT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << log;
    const std::size_t taken = log.find("c350lcd: Port=0x378 is port 0x378");
    ASSERT_NE(taken, std::string::npos) << log;
    EXPECT_NE(log.find("c350lcd: cannot get access to ports 0x378-0x37A: ", taken), std::string::npos) << log;
}

// The lcdproc client with its clock, memory and load screens, once LCDd listens; -1 if it does not.
pid_t StartLcdprocClient(LcddServer& server) {
    const int probe = server.Connection();
    if (probe < 0) return -1;
    close(probe);
    std::ofstream(server.dir + "/lcdproc.conf") << "[lcdproc]\n";
    return Spawn({LcdprocClient, "-f", "-s", "127.0.0.1", "-p", std::to_string(server.port), "-c",
                  server.dir + "/lcdproc.conf", "C", "M", "!L", "!T", "!U", "!A"},
                 server.dir + "/lcdproc.log");
}

TEST(LcddEndToEnd, LcdprocClientsScreensComeThrough) {
    LcddServer server;
    const pid_t client = StartLcdprocClient(server);
    ASSERT_GE(client, 0) << "LCDd does not listen";
    std::this_thread::sleep_for(6s);  // LCDd shows each screen for two seconds at least
    EXPECT_EQ(waitpid(client, nullptr, WNOHANG), 0) << "lcdproc ended early:\n" << FileText(server.dir + "/lcdproc.log");
    Stop(client);
    const Session session = server.StopAndDecode();

    EXPECT_TRUE(session.Faults.Empty()) << session.Faults.Listed().front().What;
    std::size_t transfers = 0;
    for (const CallStats& call : session.Calls) transfers += call.Name == "LCD_SendToGfxMemory";
    EXPECT_GE(transfers, 4u);
    // The client's screens, read back from the pictures through the font table. lcdproc blinks
    // the backlight when the machine is busy, so either pair of colours may be in force.
    std::string seen;
    for (const Frame& frame : session.Frames) {
        for (int row = 0; row < Rows; ++row) {
            seen += TextOf(frame.Pixels, row, Fg, Bg) + "|" + TextOf(frame.Pixels, row, DimFg, DimBg) + "\n";
        }
    }
    const std::string logs = "LCDd:\n" + FileText(server.Log()) + "lcdproc:\n" + FileText(server.dir + "/lcdproc.log");
    EXPECT_NE(seen.find("CPU"), std::string::npos) << seen << logs;  // the C screen's title
    EXPECT_NE(seen.find("MEM"), std::string::npos) << seen << logs;  // the M screen's
}

}  // namespace

namespace {

// With Device= the simulation bed's pseudo-terminal (tools/simboard: the bridge's real firmware
// in a simulator), the module's port accesses go to the bridge. The module's own trace of the
// same accesses is the parallel port's run; the bed's recording of the board's pins, read by the
// same decoder, must hold the same bytes, and so the same pictures.
// Waits up to 20 s for `done`, looking every 10 ms; whether it came.
template <typename Condition>
bool WaitFor(Condition done) {
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// The simulation bed in a folder of its own: the board's serial device is `link`.
struct Bed {
    explicit Bed(const std::vector<std::string>& options = {}) {
        char pattern[] = "/tmp/c350bridge-XXXXXX";
        folder = mkdtemp(pattern);
        link = folder + "/ttyUSB0", ready = folder + "/ready", trace = folder + "/board.trace";
        std::vector<std::string> command{C350_SIMBOARD, "--link", link, "--ready", ready, "--trace", trace};
        command.insert(command.end(), options.begin(), options.end());
        pid = Spawn(command, folder + "/bed.log");
    }
    ~Bed() {
        if (pid > 0) Stop(pid);
        std::system(("rm -rf " + folder).c_str());
    }
    bool Ready() const { return WaitFor([&] { return access(ready.c_str(), F_OK) == 0; }); }
    // Stops the bed and reads the board's pins; the bed's own word if they hold a fault.
    Session StopAndDecode() {
        const int status = Stop(pid, 120s);  // a long session's recording takes a while to write
        pid = 0;
        // 3: a fault in the recording; 4: the board's receiver lost a byte on the line.
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the bed's line or recording:\n" << FileText(folder + "/bed.log");
        pins = ReadTraceFile(trace);
        EXPECT_EQ(pins.Error, "");
        return RunSession(pins.Accesses);
    }

    std::string folder, link, ready, trace;
    pid_t pid = 0;
    TraceContents pins;
};

TEST(LcddEndToEnd, ThroughTheBridgeTheBoardGetsWhatTheParallelPortWould) {
    Bed bed;
    ASSERT_TRUE(bed.Ready()) << FileText(bed.folder + "/bed.log");
    const std::string& folder = bed.folder;
    const std::string& link = bed.link;

    // A slower panel clock than the default, asked of the board in the hello (Clock=).
    LcddServer server(std::string(TestColours) + "Device=" + link + "\nClock=4\nLog=" + folder + "/bridge.log\n");
    const pid_t client = StartLcdprocClient(server);
    ASSERT_GE(client, 0) << "LCDd does not listen";
    std::this_thread::sleep_for(5s);
    Stop(client);
    const std::string log = FileText(server.Log());
    const Session session = server.StopAndDecode();  // LCDd's close drains the bridge
    const Session board = bed.StopAndDecode();
    const TraceContents& pins = bed.pins;

    const std::string bridgeLog = FileText(folder + "/bridge.log");
    EXPECT_NE(log.find("c350lcd: " + link + " at 2000000 baud: firmware 2, window 4"), std::string::npos) << log;
    EXPECT_NE(bridgeLog.find(" clock=4000000 "), std::string::npos) << bridgeLog;
    // LCDd's open reset the board, which started through optiboot, the bed's bootloader as an Uno's.
    EXPECT_NE(FileText(folder + "/bed.log").find("the bootloader's waits: 1 "), std::string::npos)
        << FileText(folder + "/bed.log");
    EXPECT_TRUE(session.Faults.Empty()) << session.Faults.Listed().front().What;
    EXPECT_TRUE(board.Faults.Empty()) << board.Faults.Listed().front().What << "\n" << bridgeLog;
    // The bytes from the end of the power-up on (the board may have answered only during it,
    // and then had the power-up replayed): the same, in the same order, to the last one.
    std::vector<std::string> sent, arrived;
    for (const LinkItem& item : DecodeLink(ReadTraceFile(server.trace).Accesses, 0x378).Items) {
        if (item.IsByte()) sent.push_back(Describe(item));
    }
    for (const LinkItem& item : DecodeLink(pins.Accesses, 0x378).Items) {
        if (item.IsByte()) arrived.push_back(Describe(item));
    }
    const auto poweredUp = std::find(sent.begin(), sent.end(), "C AF");
    ASSERT_NE(poweredUp, sent.end());
    const std::vector<std::string> flushes(poweredUp + 1, sent.end());
    ASSERT_GE(flushes.size(), 1000u) << "lcdproc's screens";
    ASSERT_GE(arrived.size(), flushes.size()) << bridgeLog;
    EXPECT_TRUE(std::equal(flushes.begin(), flushes.end(), arrived.end() - static_cast<std::ptrdiff_t>(flushes.size())))
        << bridgeLog;
    EXPECT_TRUE(board.Frames.back().Pixels == session.Frames.back().Pixels);
}

// How long the long session runs: C350_SOAK_SECONDS (make soak: ten minutes), else 20 s.
int SoakSeconds() {
    const char* text = std::getenv("C350_SOAK_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 20;
}

// What one access's worth of time on the line is, and what may stand ahead of a call: the
// bridge's queue and the board's window, each of up to a whole frame on the line.
constexpr double Baud = 2000000;
constexpr double LatencyMs = 1;  // the bed's USB-serial latency (its default)
constexpr double SerialBytesPerPanelByte = 1.05;  // the frames' envelope and operations: 6791 for 6574
double LineMs(double serialBytes) { return serialBytes * 10 / Baud * 1e3; }
const double AheadMs = LineMs((BridgeQueuedPayloads + bridge::Window + 2) * double{bridge::MaxFrame});
// A busy machine's scheduling, and the board's answer crossing the USB latency twice.
constexpr double SlackMs = 30 + 2 * LatencyMs;

// LCDd with lcdproc's screens through the strict bed (the line at its pace, the receiver's three
// bytes, 1 ms of USB latency) for as long as SoakSeconds (the load screen left out: on a busy
// machine it flashes the backlight, a whole frame each time, which only makes the recordings of
// ten minutes larger than the test's memory), then stopped as a user stops it, with
// the client still connected. The panel must keep up and every session's end must arrive:
// - no call holds LCDd longer than the line time of what it sent, its own waits, and what may
//   stand ahead of it in the bridge;
// - no frame is sent twice, and the panel is never more than about one flush behind LCDd;
// - LCDd ends within 2 s of SIGTERM, with the shut-down on the board's pins: every byte the
//   module sent after the power-up, in order, to the last, and the panel left as the parallel
//   port leaves it (in reset, display off);
// - not one byte lost on the line.
TEST(LcddEndToEnd, ALongLcdprocSessionThroughTheStrictBedKeepsUpAndItsEndArrives) {
    Bed bed;
    ASSERT_TRUE(bed.Ready()) << FileText(bed.folder + "/bed.log");
    const std::string bridgeLogPath = bed.folder + "/bridge.log";
    LcddServer server(std::string(TestColours) + "Device=" + bed.link + "\nLog=" + bridgeLogPath + "\n");
    const int probe = server.Connection();
    ASSERT_GE(probe, 0) << "LCDd does not listen";
    close(probe);
    std::ofstream(server.dir + "/lcdproc.conf") << "[lcdproc]\n";
    const pid_t client = Spawn({LcdprocClient, "-f", "-s", "127.0.0.1", "-p", std::to_string(server.port), "-c",
                                server.dir + "/lcdproc.conf", "C", "M", "T", "U", "!L", "!A"},
                               server.dir + "/lcdproc.log");
    std::this_thread::sleep_for(std::chrono::seconds(SoakSeconds()));
    EXPECT_EQ(waitpid(client, nullptr, WNOHANG), 0) << "lcdproc ended early:\n" << FileText(server.dir + "/lcdproc.log");

    // Stopped with the client still there, as at a shutdown of the machine.
    const auto stopping = std::chrono::steady_clock::now();
    const int status = Stop(server.pid);
    const double stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopping).count();
    server.pid = 0;
    Stop(client);
    EXPECT_TRUE(WIFEXITED(status)) << FileText(server.Log());
    EXPECT_LT(stopSeconds, 2.0) << "LCDd took " << stopSeconds << " s to end after SIGTERM";
    const TraceContents sentTrace = ReadTraceFile(server.trace);
    ASSERT_EQ(sentTrace.Error, "");
    const Session session = RunSession(sentTrace.Accesses, 0x378, sentTrace.Ticks, sentTrace.TicksPerSecond);
    const Session board = bed.StopAndDecode();  // its status: no byte lost, no fault in the pins
    const std::string bridgeLog = FileText(bridgeLogPath);
    const std::string bedLog = FileText(bed.folder + "/bed.log");
    std::printf("bed: %s", bedLog.c_str());
    // A machine too busy to run the simulator at the chip's pace makes the board slower than the
    // real one: by as much as the bed says it fell behind the wall's clock, which the times allow.
    std::smatch behind;
    ASSERT_TRUE(std::regex_search(bedLog, behind, std::regex("ran at most ([0-9.]+) ms behind"))) << bedLog;
    const double slackMs = SlackMs + std::stod(behind[1]);

    // The bridge's own figures, in its log's last line.
    std::smatch figures;
    ASSERT_TRUE(std::regex_search(bridgeLog, figures,
                                  std::regex("bridge stopped: .*, ([0-9]+) errors.*longest hold of an access ([0-9.]+) ms, "
                                             "longest lag of the panel ([0-9.]+) ms, ([0-9]+) frames sent again")))
        << bridgeLog;
    const double lagMs = std::stod(figures[3]);
    std::printf("%d s of lcdproc: longest hold of an access %s ms, longest lag of the panel %.1f ms, LCDd stopped in %.2f s\n",
                SoakSeconds(), figures[2].str().c_str(), lagMs, stopSeconds);
    // No error and no frame sent twice, unless the board was slower than any real one: the bed
    // behind the wall by more than the bridge's margin for an answer (250 ms). Then the bridge may
    // even take the board for gone and replay the picture to it (a reconnect): the bytes on the
    // pins are then the replay's, and only the end is compared below.
    const bool keptPace = std::stod(behind[1]) < 250;
    const bool replayed = bridgeLog.find(" 0 reconnects") == std::string::npos;
    if (keptPace) {
        EXPECT_EQ(figures[1], "0") << bridgeLog;
        EXPECT_EQ(figures[4], "0") << bridgeLog;
        EXPECT_FALSE(replayed) << bridgeLog;
    } else {
        std::printf("the bed fell %s ms behind the wall's clock: errors and frames sent again are not judged\n",
                    behind[1].str().c_str());
    }
    EXPECT_LT(lagMs, LineMs(6791) + AheadMs + slackMs) << "the panel fell more than a whole frame behind\n" << bridgeLog;

    // Each call against the line time of what it sent and its waits (the first flush may wait for
    // the power-up and the picture that the board got when it first answered, during LCD_Init).
    std::size_t flushes = 0;
    std::vector<std::pair<double, std::string>> over;  // by how much each call went past its time
    for (const CallStats& call : session.Calls) {
        if (call.Name == "LCD_Init" || call.Seconds < 0) continue;
        const double allowedMs = LineMs((call.CommandBytes + call.DataBytes) * SerialBytesPerPanelByte) +
                                 static_cast<double>(call.WaitMs) + AheadMs + slackMs;
        over.emplace_back(call.Seconds * 1e3 - allowedMs, call.Label() + " (" + std::to_string(call.CommandBytes + call.DataBytes) +
                                                              " bytes) took " + std::to_string(call.Seconds * 1e3) + " ms");
        flushes += call.Name == "LCD_SendToGfxMemory";
    }
    std::sort(over.rbegin(), over.rend());
    std::string worst;
    for (std::size_t i = 0; i < std::min<std::size_t>(5, over.size()); ++i) worst += over[i].second + "\n";
    std::printf("the calls that took longest beside their line time:\n%s", worst.c_str());
    ASSERT_FALSE(over.empty());
    EXPECT_LE(over.front().first, 0) << worst << "beyond its line time, waits and what may stand ahead of it";
    ASSERT_GT(flushes, static_cast<std::size_t>(SoakSeconds()));

    // The board got every byte after the power-up, the shut-down's too, and is left as the module left it.
    std::vector<std::string> sent, arrived;
    for (const LinkItem& item : DecodeLink(sentTrace.Accesses, 0x378).Items) {
        if (item.IsByte()) sent.push_back(Describe(item));
    }
    for (const LinkItem& item : DecodeLink(bed.pins.Accesses, 0x378).Items) {
        if (item.IsByte()) arrived.push_back(Describe(item));
    }
    const auto poweredUp = std::find(sent.begin(), sent.end(), "C AF");
    ASSERT_NE(poweredUp, sent.end());
    const std::vector<std::string> after(poweredUp + 1, sent.end());
    if (!replayed) {
        ASSERT_GE(arrived.size(), after.size()) << bridgeLog;
        const auto tail = arrived.end() - static_cast<std::ptrdiff_t>(after.size());
        const auto [mine, theirs] = std::mismatch(after.begin(), after.end(), tail);
        EXPECT_EQ(mine, after.end()) << "byte " << (mine - after.begin()) << " of " << after.size()
                                     << " after the power-up: sent " << (mine != after.end() ? *mine : "")
                                     << ", the board's pins " << (theirs != arrived.end() ? *theirs : "") << "\n"
                                     << bridgeLog;
    }
    EXPECT_TRUE(session.Faults.Empty()) << session.Faults.Listed().front().What;
    EXPECT_TRUE(board.Faults.Empty()) << board.Faults.Listed().front().What;
    ASSERT_FALSE(board.Frames.empty());
    EXPECT_EQ(board.Frames.back().State, session.Frames.back().State);
    EXPECT_TRUE(board.Frames.back().State.starts_with("in reset, display off")) << board.Frames.back().State;
    // LCDd's goodbye screen, the last picture shown, whole on the board's glass.
    const auto lastShown = [](const Session& s) {
        return std::find_if(s.Frames.rbegin(), s.Frames.rend(), [](const Frame& f) { return f.State.starts_with("display on"); });
    };
    ASSERT_NE(lastShown(board), board.Frames.rend());
    ASSERT_NE(lastShown(session), session.Frames.rend());
    EXPECT_TRUE(lastShown(board)->Pixels == lastShown(session)->Pixels);
}

// The groups the package's drop-in gives lcdproc.service (tools/lcdd/lcdproc-service.conf).
std::vector<gid_t> ServiceGroups() {
    std::vector<gid_t> groups;
    std::ifstream file(C350_SOURCE_DIR "/tools/lcdd/lcdproc-service.conf");
    for (std::string line; std::getline(file, line);) {
        if (!line.starts_with("SupplementaryGroups=")) continue;
        std::istringstream names(line.substr(line.find('=') + 1));
        for (std::string name; names >> name;) {
            const group* entry = getgrnam(name.c_str());
            if (entry != nullptr) groups.push_back(entry->gr_gid);
            EXPECT_NE(entry, nullptr) << "no group " << name;
        }
    }
    return groups;
}

// A replug as a user of the package meets it. LCDd starts as the service starts it (root, with
// the drop-in's groups) and, once its drivers run, drops to its default user nobody as LCDd does,
// changing its user id alone. The board is unplugged; its new device is first root's alone (the
// kernel's node before udev's rule, held back by the bed's --udev-ms), then root:dialout 0660,
// as udev gives a USB-serial device. LCDd's log must give each reason in turn, the device missing and then
// refused, and the board must get the picture back, at the first replug and the next.
TEST(LcddEndToEnd, AfterAReplugLcddsOwnUserOpensTheNewDeviceAndThePictureComesBack) {
    // LCDd drops to nobody with setuid(), which only root may call: as any other user it fails
    // with EPERM (a five-line setuid(65534) program, run as daemon). CI and make test run as root.
    if (getuid() != 0) GTEST_SKIP() << "only root can start LCDd so that it drops to nobody (setuid: EPERM)";
    const group* dialout = getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    Bed bed({"--replug-ms", "1500", "--udev-ms", "1500"});
    ASSERT_TRUE(bed.Ready()) << FileText(bed.folder + "/bed.log");
    chmod(bed.folder.c_str(), 0755);  // the link's folder, for nobody
    LcddServer server(std::string(TestColours) + "Device=" + bed.link + "\nLog=" + bed.folder + "/bridge.log\n", true,
                      "nobody", ServiceGroups());
    const std::string connected = bed.link + " at 2000000 baud: firmware 2, window 4";
    const int s = server.Connection();
    ASSERT_GE(s, 0);
    Say(s, "hello");
    for (const char* line : {"screen_add s", "screen_set s -priority foreground", "widget_add s n string",
                             "widget_set s n 1 1 {before}"}) {
        EXPECT_EQ(Say(s, line), "success") << line;
    }
    ASSERT_TRUE(WaitFor([&] { return FileText(server.Log()).find(connected) != std::string::npos; }))
        << FileText(server.Log());
    // The user LCDd runs as now: nobody, in the drop-in's group too.
    const std::string status = FileText("/proc/" + std::to_string(server.pid) + "/status");
    EXPECT_NE(status.find("Uid:\t65534\t65534"), std::string::npos) << status;

    const std::string missing = "no board (cannot open: " + bed.link + ": No such file or directory)";
    const std::string refused = "no board (cannot open: " + bed.link + ": Permission denied)";
    const auto count = [](const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    // Twice: the board must come back after every replug, not only the first.
    for (std::size_t replug = 1; replug <= 2; ++replug) {
        SCOPED_TRACE("replug " + std::to_string(replug));
        std::filesystem::remove(bed.ready);
        kill(bed.pid, SIGUSR2);  // the unplug; the board comes back after 1.5 s
        ASSERT_TRUE(bed.Ready()) << FileText(bed.folder + "/bed.log");
        ASSERT_TRUE(WaitFor([&] { return count(FileText(server.Log()), refused) == replug; }))
            << FileText(server.Log());
        // udev's part, done by the bed after --udev-ms: the new device to root:dialout 0660.
        const std::filesystem::path device = std::filesystem::read_symlink(bed.link);
        struct stat made{};
        ASSERT_TRUE(WaitFor([&] { return stat(device.c_str(), &made) == 0 && made.st_gid == dialout->gr_gid; }));
        EXPECT_EQ(made.st_uid, 0u);
        EXPECT_EQ(made.st_mode & 0777, 0660u);
        const std::string back = std::to_string(replug) + " reconnects";
        ASSERT_TRUE(WaitFor([&] { return FileText(server.Log()).find(back) != std::string::npos; }))
            << FileText(server.Log()) << FileText(bed.folder + "/bridge.log");
        EXPECT_EQ(Say(s, "widget_set s n 1 1 {after" + std::to_string(replug) + "}"), "success");
        std::this_thread::sleep_for(1s);
    }
    close(s);

    const std::string log = FileText(server.Log());
    const Session session = server.StopAndDecode();
    const Session board = bed.StopAndDecode();
    // Each reason once a replug, the device missing before it is refused.
    EXPECT_EQ(count(log, missing), 2u) << log;
    EXPECT_EQ(count(log, refused), 2u) << log;
    EXPECT_LT(log.find(missing), log.find(refused)) << log;
    EXPECT_TRUE(board.Faults.Empty()) << board.Faults.Listed().front().What;
    // Each open of the board's device (LCDd's first, and one after each replug) reset the board
    // into optiboot, which waited before it started the firmware; the power-on at a replug does not.
    EXPECT_NE(FileText(bed.folder + "/bed.log").find("the bootloader's waits: 3 "), std::string::npos)
        << FileText(bed.folder + "/bed.log");
    // What the client drew after the replug is on the board's panel, and the last picture (LCDd's
    // farewell) is the one the module drew.
    for (const std::string text : {"after1", "after2"}) {
        EXPECT_TRUE(std::any_of(board.Frames.begin(), board.Frames.end(), [&](const Frame& frame) {
            return TextOf(frame.Pixels, 0, Fg, Bg).starts_with(text + " ");
        })) << text;
    }
    ASSERT_FALSE(board.Frames.empty());
    EXPECT_TRUE(board.Frames.back().Pixels == session.Frames.back().Pixels);
}

}  // namespace
