#include "tools/monitor/trace_flusher.hpp"

void TraceFlusher::Start(std::shared_ptr<TraceFile> file) {
    file_ = std::move(file);
    // In the timer thread itself: no pool thread is ever started for it, so none needs the
    // loader lock when Stop waits at unload.
    if (!CreateTimerQueueTimer(&timer_, nullptr, Tick, this, PeriodMs, PeriodMs, WT_EXECUTEINTIMERTHREAD)) {
        timer_ = nullptr;
    }
}

void TraceFlusher::Stop(bool wait) {
    if (timer_) DeleteTimerQueueTimer(nullptr, timer_, wait ? INVALID_HANDLE_VALUE : nullptr);
    timer_ = nullptr;
    if (wait) file_.reset();
}

void CALLBACK TraceFlusher::Tick(void* self, BOOLEAN) { static_cast<TraceFlusher*>(self)->file_->Flush(); }
