// The simulation bed (tools/simboard) as a child process of a test: the real firmware on a
// pseudo-terminal whose link is in a folder of the test's own, its pins recorded as a trace.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "trace/port_access.hpp"

class SimBed {
public:
    // Starts the bed and waits until its pseudo-terminal is up; Running() tells whether it is.
    explicit SimBed(const std::string& folder, int replugMs = 300);
    ~SimBed();

    bool Running() const { return pid_ > 0 && ready_; }
    const std::string& Link() const { return link_; }
    void Reset();   // the reset button
    void Unplug();  // the link goes, the board is off for replugMs, then a new pseudo-terminal
    bool WaitReturn(int timeoutMs);  // after an unplug: true once the new pseudo-terminal is up
    // `seconds` of quiet line for the board, run as fast as the simulator goes; true once the
    // bed says it has idled them all (false: cut short, or not within `timeoutMs`).
    bool Idle(int seconds, int timeoutMs);
    void Freeze();  // the processor hangs until the next reset (an open of the port resets it)
    // Stops the bed; the exit code (0: the recording holds no fault).
    int Stop();
    std::string TracePath() const { return trace_; }
    // The recording, read back.
    std::vector<PortAccess> Pins() const;
    // After Stop: empty when the flash still holds the release's HEX (nothing that reached the
    // bootloader wrote into it), else where it differs.
    std::string FlashDiffersFromRelease() const;
    // What the bed said (its standard error): its line, its bootloader's passes, its faults.
    std::string Log() const;

private:
    bool WaitReady(int timeoutMs);

    std::string link_, ready_path_, trace_, log_, flash_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// `c350panel TRACE --bytes FILE`: the bytes the virtual panel finds, one a line.
std::vector<std::string> PanelBytes(const std::string& trace, const std::string& folder);
