// The mapped trace's file on POSIX systems: posix_fallocate, so that the space is the file's
// before anything is stored into it (storing into a hole of a full disk would raise SIGBUS), and
// mmap with MAP_SHARED, so that what is stored is the file's at once.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "trace/mapped_trace.hpp"

namespace {

class PosixTraceFile final : public TraceFile {
public:
    PosixTraceFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~PosixTraceFile() override {
        Unmap();
        if (fd_ >= 0) close(fd_);
    }

    std::size_t Granularity() const override { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

    uint8_t* Map(uint64_t offset, std::size_t length) override {
        Unmap();
        // Growing the file past the process's file size limit raises SIGXFSZ, whose default
        // action ends the process (LCDd): such a chunk is refused before it is asked for.
        rlimit limit{};
        if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
            offset + length > limit.rlim_cur) {
            failure_ = "the process's file size limit of " + std::to_string(limit.rlim_cur) + " bytes (ulimit -f)";
            return nullptr;
        }
        if (const int error = posix_fallocate(fd_, static_cast<off_t>(offset), static_cast<off_t>(length))) {
            failure_ = std::strerror(error);
            return nullptr;
        }
        void* view = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, static_cast<off_t>(offset));
        if (view == MAP_FAILED) {
            failure_ = std::strerror(errno);
            return nullptr;
        }
        view_ = view;
        length_ = length;
        return static_cast<uint8_t*>(view);
    }

    void Finish(std::span<const uint8_t> header, uint64_t size) override {
        Unmap();
        // The header is already in the file, the same length: a short write leaves a valid one.
        for (std::size_t at = 0; at < header.size();) {
            const ssize_t written = pwrite(fd_, header.data() + at, header.size() - at, static_cast<off_t>(at));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
            at += static_cast<std::size_t>(written);
        }
        // Only ever shorter, to whole records: on failure the zeros ahead stay, which end the trace.
        while (ftruncate(fd_, static_cast<off_t>(size)) != 0 && errno == EINTR) {
        }
    }

    void Discard() override {
        Unmap();
        unlink(path_.c_str());
        close(fd_);
        fd_ = -1;
    }

    std::string Failure() const override { return failure_; }

    // The file's dirty pages, those of views unmapped since as well (Linux tracks a shared
    // mapping's writes in the page cache): no view is touched, so nothing waits on the writer.
    void Flush() override {
        if (fd_ >= 0) fdatasync(fd_);
    }

private:
    void Unmap() {
        if (view_) munmap(view_, length_);
        view_ = nullptr;
    }

    int fd_;
    std::string path_;
    std::string failure_;
    void* view_ = nullptr;
    std::size_t length_ = 0;
};

}  // namespace

std::unique_ptr<TraceFile> CreatePosixTraceFile(const std::string& path, int& error) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    error = 0;
    return std::make_unique<PosixTraceFile>(fd, path);
}

struct TraceFlusher::Thread {
    std::mutex Lock;
    std::condition_variable Wake;
    bool Stop = false;
    std::thread Runner;
};

TraceFlusher::TraceFlusher(std::shared_ptr<TraceFile> file, unsigned periodMs) : thread_(std::make_unique<Thread>()) {
    Thread& t = *thread_;
    t.Runner = std::thread([&t, file = std::move(file), periodMs] {
        std::unique_lock<std::mutex> held(t.Lock);
        while (!t.Wake.wait_for(held, std::chrono::milliseconds(periodMs), [&t] { return t.Stop; })) {
            held.unlock();
            file->Flush();
            held.lock();
        }
        held.unlock();
        file->Flush();  // the last of it, finished or not
    });
}

TraceFlusher::~TraceFlusher() {
    {
        const std::lock_guard<std::mutex> held(thread_->Lock);
        thread_->Stop = true;
    }
    thread_->Wake.notify_one();
    thread_->Runner.join();
}
