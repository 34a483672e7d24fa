// The bridge's log: one line per event, with the seconds since the log started. Any thread adds
// a line without waiting on the disk (the host's thread adds them under the bridge's lock that
// every port write takes): the line goes into a small queue, and a thread of the log's own opens,
// writes and moves the file aside. When the queue is full, lines are counted, not kept, and the
// next line written says how many.
//
// The file is shared safely with other processes (another LCDd or host with the same path): it
// is only appended to, and past the cap it is moved aside to <path>.old (replacing the one
// before) and a new one is begun; a writer whose file was moved aside by another goes on in the
// new one. A move that fails (no right to the folder: LCDd runs as nobody; on Windows, another
// process has the file open) is said once in the log, which goes on growing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "bridge/host/host_thread.hpp"
#include "bridge/host/log_file.hpp"

constexpr uint64_t BridgeLogCapBytes = 256 * 1024;
constexpr std::size_t BridgeLogQueuedLines = 64;  // a burst of events; the log thread takes them all at once

class BridgeLog {
public:
    // No path: no log, no thread.
    explicit BridgeLog(std::string path, uint64_t capBytes = BridgeLogCapBytes);
    // Writes what is queued, then stops: this waits for the disk (construct and destroy the log
    // where the bridge starts and stops its writer, not while the host draws).
    ~BridgeLog();
    BridgeLog(const BridgeLog&) = delete;
    BridgeLog& operator=(const BridgeLog&) = delete;

    void Add(const std::string& text);

private:
    static void RunThread(void* log) { static_cast<BridgeLog*>(log)->Run(); }
    void Run();
    void Write(const std::string& line);
    std::string Stamped(const std::string& text) const;

    const std::string path_;
    const uint64_t cap_;
    const double started_;
    bool writing_ = false;  // there is a file to write, and a thread to write it
    HostMutex mutex_;
    HostEvent work_;
    HostThread thread_;
    // Under the mutex.
    std::deque<std::string> queue_;
    uint64_t dropped_ = 0;
    bool stopping_ = false;
    // The log thread's own.
    LogFile file_;
    bool moveFailureSaid_ = false;
};
