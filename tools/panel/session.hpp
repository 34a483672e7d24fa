// A whole recorded session played into the panel model in one walk over the trace: the calls
// and their link statistics, a frame at the end of every host call and during every long wait,
// every byte with where it lies on the wire, and every protocol fault.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decoder/fault_log.hpp"
#include "decoder/image.hpp"
#include "decoder/link_decoder.hpp"
#include "trace/port_access.hpp"

constexpr uint32_t DefaultPortBase = 0x378;
// The link is modelled at one microsecond per port access, reads and writes alike.
constexpr double SecondsPerPortAccess = 1e-6;
// A wait at least this long is something a person sees: it gets a frame of its own.
constexpr uint32_t LongWaitMs = 1000;
// How long an ordinary frame stays up in the animation.
constexpr uint32_t FrameDelayMs = 500;

struct CallStats {
    int Number = 0;            // 1 for the first marked call; 0 for accesses before any mark
    std::string Name;          // the entry point, e.g. "LCD_SendToGfxMemory"
    uint32_t Ordinal = 0;      // its ordinal; 0 for call 0
    std::size_t Start = 0;     // trace position of its first access (its mark)
    std::size_t CommandBytes = 0;
    std::size_t DataBytes = 0;
    std::size_t PixelBytes = 0;  // the data bytes after a memory write: the picture's
    std::size_t PortWrites = 0;  // accesses that reached the port; faulted ones are counted apart
    std::size_t PortReads = 0;
    std::size_t FaultedAccesses = 0;
    uint64_t WaitMs = 0;

    std::size_t End = 0;       // trace position of its last access (its mark when it has no other)
    double Seconds = -1;  // from its first access to its last, by the trace's clock; -1 untimed

    double LinkSeconds() const { return static_cast<double>(PortWrites + PortReads) * SecondsPerPortAccess; }
    std::string Label() const { return std::to_string(Number) + " " + Name; }  // "3 LCD_SendToGfxMemory"
};

struct Frame {
    Image Pixels;         // the visible 98 x 67
    std::string Caption;  // "3 LCD_SendToGfxMemory", "7 LCD_Init: start-up picture"
    std::string State;    // "display on, mode A6, contrast 20 05"
    bool StartupPicture = false;
    uint32_t DelayMs = FrameDelayMs;
    std::size_t Position = 0;  // where in the trace it was taken
};

// What the trace's own clock says (traces recorded with timestamps only). Times of a pause or
// longer (decoder/wire_timing.hpp) are not an access's: they are counted apart, and the longest
// are among LongestGaps.
struct Timing {
    double MedianAccessSeconds = 0;  // from one port access to the next, the typical one
    double MinAccessSeconds = 0;
    double MaxAccessSeconds = 0;
    double HalfPeriodSeconds = 0;    // the typical time from one control-register write to the next
    std::size_t Pauses = 0;          // times between accesses of PauseSeconds or more, left out above
    double BytesPerSecond = 0;       // from the first byte's start to the last byte's end
    struct Gap {
        std::size_t Position;  // the access that ended the gap
        double Seconds;
    };
    std::vector<Gap> LongestGaps;  // the longest times between two accesses, longest first
};

// Writes at a port base other than the session's: not the driver's wire to this panel, but a
// wrong --port (all of the session's writes are elsewhere) or another program's traffic.
struct OtherPort {
    uint32_t Base = 0;  // the data register's address, as decoder/port_finder.hpp rounds it
    std::size_t Writes = 0;
    std::size_t First = 0, Last = 0;  // trace positions of its first and last write
};
// The I/O ports end at 0xFFFF: 16,384 port bases, each counted on its own, so that the counts
// take bounded memory and constant time a write whatever a trace holds. A trace's addresses
// from here up (a damaged or made-up trace) are no port's and are counted together.
constexpr uint32_t BeyondIoPorts = 0x10000;

struct Session {
    std::size_t Accesses = 0;
    uint32_t PortBase = DefaultPortBase;
    std::size_t WritesAtBase = 0;        // writes that reached the data or the control register
    std::vector<OtherPort> OtherPorts;   // the most written first; their writes are not in Faults
    OtherPort BeyondIo{.Base = BeyondIoPorts};  // every write at BeyondIoPorts and above, together
    // Said by whoever read the trace, for the summary: the base was found from the writes (not
    // given), and no port was behind the recording (its times are not a port's).
    bool PortFound = false;
    bool NoPort = false;
    std::vector<CallStats> Calls;
    // A frame identical in pixels and state to the one before is left out. From a SessionWalk
    // that hands the frames on, they come without their pixels.
    std::vector<Frame> Frames;
    std::vector<LinkItem> Bytes;    // every command and data byte, with its place on the wire (RunSession)
    std::size_t ByteCount = 0;      // how many there are, kept or not
    FaultLog Faults;                // the driver's wire and controller faults, in trace order: all counted, the first few hundred and the last listed
    std::optional<Timing> Clock;    // with a timed trace
};

// `ticks` (one per access) and `ticksPerSecond` give the trace's own time, when it has one.
// The session holds every frame's pixels and every byte.
Session RunSession(std::span<const PortAccess> accesses, uint32_t portBase = DefaultPortBase,
                   std::span<const uint64_t> ticks = {}, uint64_t ticksPerSecond = 0);

// Where a walk hands on what a long trace cannot keep: each frame as it is taken (with its
// pixels), each command and data byte.
class SessionOutput {
public:
    virtual void Frame(const ::Frame& frame) = 0;
    virtual void Byte(const LinkItem& byte, std::size_t index) = 0;

protected:
    ~SessionOutput() = default;
};

// The same walk one access at a time, for a trace read as it streams: memory does not grow with
// the accesses. What grows is a line's worth per call and per frame taken.
class SessionWalk {
public:
    // `marked`: whether the trace holds any host-call mark that happened (it decides where
    // frames are taken). `ticksPerSecond` 0: untimed. With an `output`, frames' pixels and the
    // bytes go there and the session keeps neither; without, it keeps both.
    SessionWalk(uint32_t portBase, bool marked, uint64_t ticksPerSecond, SessionOutput* output = nullptr);
    ~SessionWalk();
    SessionWalk(const SessionWalk&) = delete;
    SessionWalk& operator=(const SessionWalk&) = delete;

    void Access(const PortAccess& access, uint64_t ticks);
    Session Finish();

    class Builder;

private:
    std::unique_ptr<Builder> builder_;
};
// Whether an access is a host-call mark that happened, as SessionWalk's `marked` wants them.
inline bool IsMark(const PortAccess& a) { return a.Kind == AccessKind::Mark && !(a.Flags & AccessFaulted); }

// "LCD_Init" for ordinal 7; "entry point 99" for an ordinal the driver does not export.
std::string EntryPointName(uint32_t ordinal);
// The text of summary.txt: what the trace says of its recording (`notes`, trace_format.hpp's
// TraceNotes), one line per call, a totals line, the frames (each under the file name it was
// written to, `frameFiles[i]`), the writes to other ports and the faults: the first ones in
// full, then their count and where the last is, so that a million faults still read.
constexpr std::size_t FaultsListed = 20;
std::string Summary(const Session& session, std::span<const std::string> frameFiles,
                    std::span<const std::string> notes = {});

// "0x278".
std::string PortText(uint32_t port);
// "1 frame", "2 frames"; `nouns` where the plural is not `noun` + "s".
std::string Plural(std::size_t count, const std::string& noun, const std::string& nouns = "");
// Where the session's writes went, for a person, when they are not at its base: "" when they
// are; else "the writes are at 0x278: --port 278 reads them", or how many went elsewhere.
std::string PortAdvice(const Session& session);
