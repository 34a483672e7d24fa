#include "bridge/host/bridge_log.hpp"

#include <cstdio>
#include <utility>

namespace {

std::string Dropped(uint64_t count) {
    return " (" + std::to_string(count) + " lines before this one were not logged: the log's file was not written in time)";
}

}  // namespace

BridgeLog::BridgeLog(std::string path, uint64_t capBytes) : path_(std::move(path)), cap_(capBytes), started_(HostNow()) {
    writing_ = !path_.empty() && thread_.Start(&BridgeLog::RunThread, this);
}

BridgeLog::~BridgeLog() {
    {
        HostLock lock(mutex_);
        stopping_ = true;
    }
    work_.Set();
    thread_.Join();
}

std::string BridgeLog::Stamped(const std::string& text) const {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%10.3f ", HostNow() - started_);
    return seconds + text + "\n";
}

void BridgeLog::Add(const std::string& text) {
    if (!writing_) return;
    std::string line = Stamped(text);
    {
        HostLock lock(mutex_);
        if (queue_.size() >= BridgeLogQueuedLines) {
            ++dropped_;
            return;
        }
        if (dropped_ > 0) {
            line.insert(line.size() - 1, Dropped(dropped_));
            dropped_ = 0;
        }
        queue_.push_back(std::move(line));
    }
    work_.Set();
}

void BridgeLog::Run() {
    std::string error;
    file_.Open(path_, error);  // here, not in the host's thread: even opening may wait (a FIFO, a network drive)
    for (;;) {
        std::deque<std::string> lines;
        bool stop;
        uint64_t dropped = 0;
        {
            HostLock lock(mutex_);
            lines.swap(queue_);
            stop = stopping_;
            if (stop) std::swap(dropped, dropped_);
        }
        for (const std::string& line : lines) Write(line);
        if (stop) {
            if (dropped > 0) Write(Stamped("the log stops" + Dropped(dropped)));
            break;
        }
        work_.Wait(1000);
    }
    file_.Close();
}

void BridgeLog::Write(const std::string& line) {
    std::string error;
    if (file_.IsOpen() && !file_.StillAt(path_)) file_.Close();  // another writer moved it aside
    if (!file_.IsOpen() && !file_.Open(path_, error)) return;    // tried again with the next line
    if (file_.Size() > cap_) {
        if (file_.MoveAside(path_, path_ + ".old", error)) {
            moveFailureSaid_ = false;
        } else if (!moveFailureSaid_) {
            moveFailureSaid_ = true;
            file_.Append(Stamped(error + ": the log goes on past " + std::to_string(cap_ / 1024) + " KiB"));
        }
        if (!file_.IsOpen()) return;
    }
    file_.Append(line);
}
