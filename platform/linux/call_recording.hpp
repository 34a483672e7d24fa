// The recording of a session's accesses, waits and call marks (handed to the recorder given at
// Open: the module's trace), and what went wrong during each call of the driver: the error it
// raised and the first port or recording failure since Open, each given once.
#pragma once
#include <string>

#include "platform/linux/port_linux.hpp"

namespace linux_platform {

class CallRecording {
public:
    // Starts afresh with `recorder` (none: nothing is recorded).
    void Start(Recorder recorder);
    void Stop() { recorder_ = nullptr; }

    // Hands the access to the recorder; a message that recording stopped counts as an I/O failure.
    void Record(const PortAccess& access);
    // Keeps the first failure since Start, until a call's outcome has given it.
    void NoteIoError(const std::string& message);
    void NoteRaisedError(const char* message) { raisedError_ = message; }
    // What went wrong since the last call's outcome.
    CallOutcome TakeOutcome();

private:
    Recorder recorder_ = nullptr;
    std::string ioError_;
    bool ioErrorTaken_ = false;
    std::string raisedError_;
};

}  // namespace linux_platform
