// A stand-in for the board on a pseudo-terminal, for the Windows serial line's test under Wine:
// it links the terminal at the path given (Wine's dosdevices/comN), and answers every byte with
// its complement, so that every value is seen to pass both ways unchanged. Four bytes
// DE AD BE EF unplug it: the terminal is closed and the link removed, and after a second a new
// terminal is linked in its place (plugged in again). With --silent it answers nothing: a port
// with no board behind it, which also makes the file OPENED_FILE the first time any process has
// the terminal open (a look through /proc/*/fd: a terminal whose other side was never opened
// does not say so itself), so that a test sees whether the port was opened at all, and writes
// into it, when the first byte comes, `first byte after N ms` (from the opening, seen within
// 100 ms), so that a test sees how long the opener kept quiet. SIGTERM ends it.
//   pty_echo LINK READY_FILE [--silent [OPENED_FILE]]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

volatile sig_atomic_t ending = 0;

int Plug(const char* link) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
    termios raw{};
    tcgetattr(master, &raw);
    cfmakeraw(&raw);
    tcsetattr(master, TCSANOW, &raw);
    unlink(link);
    if (symlink(ptsname(master), link) != 0) return -1;
    return master;
}

// Whether a process has `path` open.
bool HeldOpen(const char* path) {
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        std::error_code ignored;
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", ignored)) {
            if (std::filesystem::read_symlink(fd.path(), ignored) == path) return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5 || (argc >= 4 && std::string(argv[3]) != "--silent")) {
        std::fprintf(stderr, "usage: pty_echo LINK READY_FILE [--silent [OPENED_FILE]]\n");
        return 2;
    }
    const bool silent = argc >= 4;
    const char* openedFile = argc == 5 ? argv[4] : nullptr;
    const char* firstByteFile = openedFile;
    std::chrono::steady_clock::time_point openedAt;
    signal(SIGTERM, [](int) { ending = 1; });
    int master = Plug(argv[1]);
    if (master < 0) {
        std::perror("pty_echo");
        return 1;
    }
    if (FILE* ready = std::fopen(argv[2], "w")) std::fclose(ready);
    const std::string unplug = "\xDE\xAD\xBE\xEF";
    std::string recent;
    while (!ending) {
        pollfd in{master, POLLIN, 0};
        const int events = poll(&in, 1, 100);
        if (openedFile && HeldOpen(ptsname(master))) {
            if (FILE* opened = std::fopen(openedFile, "w")) std::fclose(opened);
            openedFile = nullptr;
            openedAt = std::chrono::steady_clock::now();
        }
        if (events <= 0 || !(in.revents & POLLIN)) continue;  // POLLHUP: no Windows side yet
        unsigned char bytes[4096];
        const ssize_t got = read(master, bytes, sizeof bytes);
        if (got > 0 && firstByteFile && !openedFile) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - openedAt);
            if (FILE* file = std::fopen(firstByteFile, "w")) {
                std::fprintf(file, "first byte after %lld ms\n", static_cast<long long>(ms.count()));
                std::fclose(file);
            }
            firstByteFile = nullptr;
        }
        if (got <= 0 || silent) continue;
        for (ssize_t i = 0; i < got; ++i) {
            recent += static_cast<char>(bytes[i]);
            if (recent.size() > unplug.size()) recent.erase(0, 1);
            bytes[i] = static_cast<unsigned char>(~bytes[i]);
        }
        if (write(master, bytes, static_cast<size_t>(got)) != got) return 1;
        if (recent == unplug) {
            close(master);
            unlink(argv[1]);
            sleep(1);
            master = Plug(argv[1]);
            if (master < 0) return 1;
            recent.clear();
        }
    }
    close(master);
    unlink(argv[1]);
    return 0;
}
