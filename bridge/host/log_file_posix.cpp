#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bridge/host/log_file.hpp"

bool LogFile::Open(const std::string& path, std::string& error) {
    Close();
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    handle_ = fd;
    return true;
}

void LogFile::Close() {
    if (handle_ == Closed) return;
    close(static_cast<int>(handle_));
    handle_ = Closed;
}

// O_APPEND: each write lands whole at the end, beside another process's.
bool LogFile::Append(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(static_cast<int>(handle_), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

uint64_t LogFile::Size() const {
    struct stat open {};
    return fstat(static_cast<int>(handle_), &open) == 0 ? static_cast<uint64_t>(open.st_size) : 0;
}

bool LogFile::StillAt(const std::string& path) const {
    struct stat named {}, open {};
    return stat(path.c_str(), &named) == 0 && fstat(static_cast<int>(handle_), &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// The lock on the open file makes the writers that share it move it aside one at a time: the
// second finds the path no longer names its file, and only opens the new one (a second rename
// would put the first one's new file over the old lines).
bool LogFile::MoveAside(const std::string& path, const std::string& old, std::string& error) {
    const int fd = static_cast<int>(handle_);
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (StillAt(path) && std::rename(path.c_str(), old.c_str()) != 0) {
        error = "cannot move " + path + " to " + old + ": " + std::strerror(errno);
        flock(fd, LOCK_UN);
        return false;
    }
    std::string ignored;
    Open(path, ignored);  // closing the old file lets go of its lock
    return true;
}
