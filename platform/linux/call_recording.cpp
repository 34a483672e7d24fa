#include "platform/linux/call_recording.hpp"

#include <utility>

namespace linux_platform {

void CallRecording::Start(Recorder recorder) {
    recorder_ = recorder;
    ioError_.clear();
    ioErrorTaken_ = false;
    raisedError_.clear();
}

void CallRecording::Record(const PortAccess& access) {
    if (recorder_ == nullptr) return;
    if (std::string stopped = recorder_(access); !stopped.empty()) NoteIoError(stopped);
}

void CallRecording::NoteIoError(const std::string& message) {
    if (ioError_.empty() && !ioErrorTaken_) ioError_ = message;
}

CallOutcome CallRecording::TakeOutcome() {
    CallOutcome outcome{std::exchange(raisedError_, {}), std::exchange(ioError_, {})};
    if (!outcome.IoError.empty()) ioErrorTaken_ = true;
    return outcome;
}

}  // namespace linux_platform
