// GoogleTest's Notification for MinGW's win32 thread model, which every Windows program of ours
// is built with (its runtime imports nothing newer than Windows XP; the posix model's
// winpthreads imports GetTickCount64) and which has no std::mutex. GoogleTest takes a
// Notification from outside when GTEST_HAS_NOTIFICATION_ is set; it uses one only for threads
// of its own, which our tests never start.
#pragma once
#include <atomic>

extern "C" __declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);

namespace testing::internal {

class Notification {
public:
    void Notify() { notified_ = true; }
    void WaitForNotification() {
        while (!notified_) Sleep(1);
    }

private:
    std::atomic<bool> notified_{false};
};

}  // namespace testing::internal
