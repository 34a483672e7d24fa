#include "tools/panel/panel_tool.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "decoder/port_finder.hpp"
#include "tools/panel/byte_file.hpp"
#include "tools/panel/contact_sheet.hpp"
#include "tools/panel/drawing.hpp"
#include "tools/panel/gif_file.hpp"
#include "tools/panel/png_file.hpp"
#include "tools/panel/session.hpp"
#include "tools/panel/vcd.hpp"
#include "tools/panel/wave.hpp"
#include "tools/panel/wave_svg.hpp"
#include "trace/trace_format.hpp"
#include "trace/trace_reader.hpp"

namespace {

constexpr char Usage[] =
    "usage: c350panel TRACE --out DIR [--port HEX] [--scale N] [--wave N] [--vcd FILE] [--bytes FILE]\n"
    "       c350panel TRACE --vcd FILE [--bytes FILE] [--port HEX]\n"
    "       c350panel TRACE --bytes FILE [--port HEX]\n"
    "       c350panel --help\n";
constexpr char Help[] =
    "Plays a trace of port accesses into a model of the panel and writes what it showed.\n"
    "  --out DIR     the frames as PNG, session.gif, contact-sheet.png and summary.txt\n"
    "  --port HEX    the port's base address (378, 0x278); found from the trace's writes if not given\n"
    "  --scale N     enlargement of the pictures, 1 to 32 (as the monitor's window if not given)\n"
    "  --wave N      also byte N on the wire, as byte-N.svg in DIR\n"
    "  --vcd FILE    the connector as a Value Change Dump for a logic analyzer's software\n"
    "  --bytes FILE  every command and data byte, one a line\n"
    "Exit status: 0 when everything was written, 1 when the trace cannot be read or a file cannot be\n"
    "written, 2 for a bad command line.\n";
constexpr int SheetScale = 2;

struct Options {
    std::string Trace;
    std::string Out;
    std::optional<uint32_t> PortBase;  // none: found from the trace's writes
    int Scale = DefaultScale;
    std::optional<std::size_t> Wave;  // the byte whose diagram is wanted
    std::string Vcd;                  // the connector as a Value Change Dump
    std::string Bytes;                // the session's command and data bytes, one a line
};

std::optional<unsigned long> Number(const std::string& text, int base) {
    if (text.empty()) return std::nullopt;
    std::size_t used = 0;
    try {
        const unsigned long value = std::stoul(text, &used, base);
        if (used == text.size() && text[0] != '-') return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Returns the options, or nothing after writing what is wrong to `err`.
std::optional<Options> Parse(std::span<const std::string> arguments, std::ostream& err) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == "--out" || argument == "--port" || argument == "--scale" || argument == "--wave" ||
            argument == "--vcd" || argument == "--bytes") {
            if (!hasValue) {
                err << "c350panel: " << argument << " needs a value\n" << Usage;
                return std::nullopt;
            }
            const std::string& value = arguments[++i];
            if (argument == "--out") {
                options.Out = value;
            } else if (argument == "--vcd") {
                options.Vcd = value;
            } else if (argument == "--bytes") {
                options.Bytes = value;
            } else if (argument == "--port") {
                const bool prefixed = value.starts_with("0x") || value.starts_with("0X");
                const auto port = Number(prefixed ? value.substr(2) : value, 16);
                if (!port || *port > 0xFFFF) {
                    err << "c350panel: --port wants a hexadecimal port address such as 378, not \"" << value << "\"\n";
                    return std::nullopt;
                }
                options.PortBase = static_cast<uint32_t>(*port);
            } else if (argument == "--wave") {
                const auto index = Number(value, 10);
                if (!index) {
                    err << "c350panel: --wave wants a byte number from 0 up, not \"" << value << "\"\n";
                    return std::nullopt;
                }
                options.Wave = *index;
            } else {
                const auto scale = Number(value, 10);
                if (!scale || *scale < 1 || *scale > 32) {
                    err << "c350panel: --scale wants a whole number from 1 to 32, not \"" << value << "\"\n";
                    return std::nullopt;
                }
                options.Scale = static_cast<int>(*scale);
            }
        } else if (argument.starts_with("-") || !options.Trace.empty()) {
            err << "c350panel: unexpected argument \"" << argument << "\"\n" << Usage;
            return std::nullopt;
        } else {
            options.Trace = argument;
        }
    }
    if (options.Trace.empty() || (options.Out.empty() && options.Vcd.empty() && options.Bytes.empty())) {
        err << Usage;
        return std::nullopt;
    }
    if (options.Out.empty() && options.Wave) {
        err << "c350panel: --wave writes into the --out folder: give --out DIR as well\n" << Usage;
        return std::nullopt;
    }
    return options;
}

// "frame-001.png" for the first frame.
std::string FrameFileName(std::size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%03zu.png", index + 1);
    return name;
}
constexpr char StartupFileName[] = "startup.png";

// Pictures of an earlier run would be mistaken for this one's.
void RemoveEarlierFrames(const std::filesystem::path& dir) {
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(dir, failed)) {
        const std::string name = TextOf(entry.path().filename());
        if ((name.starts_with("frame-") && name.ends_with(".png")) || name == StartupFileName) {
            std::filesystem::remove(entry.path(), failed);
        }
    }
}

std::string WriteText(const std::string& path, const std::string& text) {
    return WriteByteFile(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// A file written as the trace is read, opened by its wide name on Windows: "" or why it failed.
std::string OpenStreamed(std::ofstream& file, const std::string& path) {
    errno = 0;
    file.open(PathOf(path), std::ios::binary);
    return file ? std::string() : CannotWrite(path, errno ? errno : EIO);
}
std::string CloseStreamed(std::ofstream& file, const std::string& path) {
    errno = 0;
    file.close();
    return file ? std::string() : CannotWrite(path, errno ? errno : EIO);
}

// What the walk hands on as it goes: each frame straight to its PNG file and the animation, the
// first ones kept for the contact sheet; each byte to the --bytes file; the --wave byte kept.
class StreamedOutputs final : public SessionOutput {
public:
    static constexpr std::size_t SheetFrames = 120;  // the contact sheet shows the first ones

    StreamedOutputs(const Options& options) : options_(options), gif_(Path("session.gif"), options.Scale) {
        if (!options.Bytes.empty()) bytesError_ = OpenStreamed(bytes_, options.Bytes);
    }

    void Frame(const ::Frame& frame) override {
        if (options_.Out.empty()) return;
        const std::size_t index = frameFiles_.size();
        const Image picture = Enlarge(frame.Pixels, options_.Scale);
        Note(WritePng(Path(FrameFileName(index)), picture));
        frameFiles_.push_back(FrameFileName(index));
        if (frame.StartupPicture && !startupWritten_) {
            Note(WritePng(Path(StartupFileName), picture));
            frameFiles_.back() += std::string(" (") + StartupFileName + ")";
            startupWritten_ = true;
        }
        gif_.Add(frame);
        if (sheet_.size() < SheetFrames) sheet_.push_back(frame);
    }

    void Byte(const LinkItem& byte, std::size_t index) override {
        if (bytes_.is_open()) {
            const std::string line = Describe(byte) + "\n";
            bytes_.write(line.data(), static_cast<std::streamsize>(line.size()));
        }
        if (options_.Wave == index) waveByte_ = byte;
    }

    // The files that need the whole session: the animation's end, the contact sheet, the summary.
    void Finish(const Session& session, std::span<const std::string> notes) {
        if (!options_.Out.empty()) {
            Note(gif_.Close());
            Note(WritePng(Path("contact-sheet.png"), ContactSheet(sheet_, SheetScale)));
            std::string summary = Summary(session, frameFiles_, notes);
            if (session.Frames.size() > sheet_.size()) {
                summary += "\nthe contact sheet shows the first " + std::to_string(sheet_.size()) + " of the " +
                           std::to_string(session.Frames.size()) + " frames\n";
            }
            Note(WriteText(Path("summary.txt"), summary));
        }
        if (!options_.Bytes.empty()) {
            if (bytesError_.empty()) bytesError_ = CloseStreamed(bytes_, options_.Bytes);
            Note(bytesError_);
        }
    }

    const std::optional<LinkItem>& WaveByte() const { return waveByte_; }
    bool BytesWritten() const { return bytesError_.empty(); }
    std::vector<std::string>& Errors() { return errors_; }

private:
    std::string Path(const std::string& name) const { return TextOf(PathOf(options_.Out) / name); }
    void Note(std::string error) {
        if (!error.empty()) errors_.push_back(std::move(error));
    }

    const Options& options_;
    GifWriter gif_;
    std::ofstream bytes_;
    std::string bytesError_;
    std::vector<std::string> frameFiles_;
    std::vector<::Frame> sheet_;
    bool startupWritten_ = false;
    std::optional<LinkItem> waveByte_;
    std::vector<std::string> errors_;
};

// Every record of the trace, a block at a time, to `visit(access, ticks)`; false on an error.
template <typename Visit>
bool EachRecord(TraceReader& reader, Visit visit) {
    std::vector<PortAccess> accesses(1 << 16);
    std::vector<uint64_t> ticks(accesses.size());
    while (const std::size_t n = reader.Next(accesses, ticks)) {
        for (std::size_t i = 0; i < n; ++i) visit(accesses[i], ticks[i]);
    }
    return !reader.Failed();
}

}  // namespace

// The trace is read as it streams, in memory that does not grow with it: once to check it
// whole (nothing is drawn from a trace that turns out not to be one) and to see whether it
// holds host-call marks; once more for the session and the VCD file together; a third time only
// for a --wave diagram, to keep the stretch around its byte.
int RunPanelTool(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
    if (std::find_if(arguments.begin(), arguments.end(), [](const std::string& a) {
            return a == "--help" || a == "-h";
        }) != arguments.end()) {
        out << Usage << Help;
        return 0;
    }
    const std::optional<Options> options = Parse(arguments, err);
    if (!options) return 2;

    TraceReader reader(options->Trace);
    bool marked = false;
    PortFinder finder;  // without --port, the port is where the trace's writes are, by the monitor's rule
    if (!EachRecord(reader, [&](const PortAccess& a, uint64_t) {
            marked = marked || IsMark(a);
            if (!options->PortBase) finder.Access(a);
        })) {
        err << "c350panel: " << reader.Header().Error << "\n";
        return 1;
    }
    // How the trace was recorded, and whether its last record was cut, before anything drawn from it.
    const std::vector<std::string> notes = TraceNotes(reader.Header(), reader.Records());
    if (!options->Out.empty()) {
        std::error_code made;
        std::filesystem::create_directories(PathOf(options->Out), made);
        if (made) {
            err << "c350panel: cannot create " << options->Out << ": " << made.message() << "\n";
            return 1;
        }
        RemoveEarlierFrames(PathOf(options->Out));
    }
    const bool found = finder.Base().has_value();
    const uint32_t portBase = options->PortBase.value_or(finder.Base().value_or(DefaultPortBase));

    std::string lines;
    for (const std::string& note : notes) lines += options->Trace + ": " + note + "\n";
    const uint64_t ticksPerSecond = reader.Timed() ? reader.Header().TicksPerSecond : 0;
    StreamedOutputs outputs(*options);
    SessionWalk walk(portBase, marked, ticksPerSecond, &outputs);
    std::ofstream vcdFile;
    std::optional<VcdWriter> vcd;
    std::string vcdError;
    if (!options->Vcd.empty()) {
        vcdError = OpenStreamed(vcdFile, options->Vcd);
        if (vcdError.empty()) vcd.emplace(vcdFile, ticksPerSecond, portBase);
    }
    const bool walking = !options->Out.empty() || !options->Bytes.empty();
    if (!reader.Rewind() || !EachRecord(reader, [&](const PortAccess& a, uint64_t ticks) {
            if (walking) walk.Access(a, ticks);
            if (vcd) vcd->Access(a, ticks);
        })) {
        err << "c350panel: " << (reader.Failed() ? reader.Header().Error : "cannot read " + options->Trace + " again")
            << "\n";
        return 1;
    }
    Session session = walk.Finish();
    session.PortFound = found;
    session.NoPort = reader.Header().Flags & TraceNoPort;
    outputs.Finish(session, notes);
    std::vector<std::string>& errors = outputs.Errors();

    if (!options->Out.empty()) {
        const std::string advice = PortAdvice(session);
        std::string summary = options->Trace + ": " + std::to_string(session.Calls.size()) + " calls, " +
                              std::to_string(session.Frames.size()) + " frames, " +
                              (found ? "port " + PortText(portBase) + " found from its writes, " : std::string()) +
                              "protocol faults: " +
                              (session.Faults.Empty() ? "none" : std::to_string(session.Faults.Count()));
        if (!advice.empty()) summary += "; " + advice;
        lines += summary + (errors.empty() ? "; written to " : "; NOT all written to ") + options->Out + "\n";
    }
    if (options->Wave) {
        const std::size_t n = *options->Wave;
        std::optional<ByteWave> wave;
        if (const std::optional<LinkItem>& byte = outputs.WaveByte()) {
            StretchCollector stretch(portBase, *byte);
            if (reader.Rewind() && EachRecord(reader, [&stretch](const PortAccess& a, uint64_t) { stretch.Access(a); })) {
                wave = FindByteWave(stretch.Stretch(), session, *byte, n);
            }
        }
        const std::string file = TextOf(PathOf(options->Out) / ByteWaveFileName(n));
        if (wave) {
            const std::string error = WriteText(file, ByteWaveSvg(*wave));
            if (!error.empty()) errors.push_back(error);
            lines += file + ": " + ByteWaveTitle(*wave) + (error.empty() ? "" : ", NOT written") + "\n";
        } else {
            errors.push_back("--wave " + std::to_string(n) + ": the session has " + std::to_string(session.ByteCount) +
                             " command and data bytes, numbered from 0");
        }
    }
    if (!options->Bytes.empty()) {
        lines += options->Bytes + ": " + std::to_string(session.ByteCount) + " command and data bytes" +
                 (outputs.BytesWritten() ? "" : ", NOT written") + "\n";
    }
    if (!options->Vcd.empty()) {
        const VcdTime time = vcd ? vcd->Finish() : VcdTime::Modelled;
        if (vcdError.empty()) vcdError = CloseStreamed(vcdFile, options->Vcd);
        if (!vcdError.empty()) errors.push_back(vcdError);
        lines += options->Vcd + ": the connector as a VCD file, " +
                 (time == VcdTime::TraceClock ? "timed by the trace's clock" : "modelled at 1 us per port access") +
                 (vcdError.empty() ? "" : ", NOT written") + "\n";
    }

    out << lines;
    if (errors.empty()) return 0;
    // The last word is the failure, as the exit status says.
    out.flush();
    for (const std::string& error : errors) err << "c350panel: " << error << "\n";
    err << "c350panel: not everything asked for was written (" << errors.size()
        << (errors.size() == 1 ? " error" : " errors") << " above)\n";
    return 1;
}
