#include "platform/linux/port_linux.hpp"

#include "platform/linux/call_recording.hpp"
#include "platform/linux/parallel_port_linux.hpp"
#include "platform/linux/system_calls.hpp"
#include "platform/platform.hpp"

namespace linux_platform {
namespace {

// The one session of the process: the driver's settings, and so its port, are one per process.
struct Session {
    bool Open = false;
    LinuxParallelPort Port;
    CallRecording Recording;
    AccessSink* Sink = nullptr;

    void Access(const PortAccess& access, const std::string& failure) {
        if (!failure.empty()) Recording.NoteIoError(failure);
        if (Sink != nullptr) Sink->Access(access, static_cast<double>(Sys.NowNs()) * 1e-9);
    }
};

Session session;

}  // namespace

std::string Open(const PortTarget& target, Recorder recorder, AccessSink* sink) {
    Close();
    session.Recording.Start(nullptr);
    if (std::string error = session.Port.Open(target); !error.empty()) return error;
    session.Recording.Start(recorder);
    session.Sink = sink;
    session.Open = true;
    return {};
}

void Close() {
    if (!session.Open) return;
    session.Open = false;
    session.Recording.Stop();
    session.Port.Close();
    session.Sink = nullptr;  // its owner ends it
}

void BeginCall(uint32_t ordinal) { session.Recording.Record({AccessKind::Mark, 0, 0, ordinal}); }

CallOutcome EndCall() { return session.Recording.TakeOutcome(); }

}  // namespace linux_platform

namespace platform {

using linux_platform::session;

void WritePort(uint32_t port, uint8_t value) {
    const PortAccess access{AccessKind::Write, value, 0, port};
    session.Recording.Record(access);
    if (session.Open) session.Access(access, session.Port.Write(port, value));
}

void ReadPort(uint32_t port) {
    const PortAccess access{AccessKind::Read, 0, 0, port};
    session.Recording.Record(access);
    if (session.Open) session.Access(access, session.Port.Read(port));
}

void Wait(uint32_t milliseconds) {
    const PortAccess access{AccessKind::Wait, 0, 0, milliseconds};
    session.Recording.Record(access);
    if (session.Open) session.Access(access, {});
    linux_platform::Sys.SleepMs(milliseconds);
}

// Nothing raises a fault here: a failed ioctl returns an error and is reported, so every bit
// is shifted in one go.
void RunBitsGuarded(BitShifter shift, uint32_t value) {
    int32_t cursor = 7;
    shift(value, &cursor);
}

void RaiseError(const char* message) { session.Recording.NoteRaisedError(message); }

}  // namespace platform
