// A stand-in for the board on a pseudo-terminal, for the Windows serial line's test under Wine:
// it links the terminal at the path given (Wine's dosdevices/comN), and answers every byte with
// its complement, so that every value is seen to pass both ways unchanged. Four bytes
// DE AD BE EF unplug it: the terminal is closed and the link removed, and after a second a new
// terminal is linked in its place (plugged in again). With --silent it answers nothing: a port
// with no board behind it. SIGTERM ends it.
//   pty_echo LINK READY_FILE [--silent]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "--silent")) {
        std::fprintf(stderr, "usage: pty_echo LINK READY_FILE [--silent]\n");
        return 2;
    }
    const bool silent = argc == 4;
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
        if (poll(&in, 1, 100) <= 0 || !(in.revents & POLLIN)) continue;  // POLLHUP: no Windows side yet
        unsigned char bytes[4096];
        const ssize_t got = read(master, bytes, sizeof bytes);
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
