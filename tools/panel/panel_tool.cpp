#include "tools/panel/panel_tool.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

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
    "       c350panel TRACE --bytes FILE [--port HEX]\n";
constexpr int SheetScale = 2;

struct Options {
    std::string Trace;
    std::string Out;
    uint32_t PortBase = DefaultPortBase;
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
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if ((name.starts_with("frame-") && name.ends_with(".png")) || name == StartupFileName) {
            std::filesystem::remove(entry.path());
        }
    }
}

std::string WriteText(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    file.close();
    return file ? std::string() : "cannot write " + path;
}

// What the walk hands on as it goes: each frame straight to its PNG file and the animation, the
// first ones kept for the contact sheet; each byte to the --bytes file; the --wave byte kept.
class StreamedOutputs final : public SessionOutput {
public:
    static constexpr std::size_t SheetFrames = 120;  // the contact sheet shows the first ones

    StreamedOutputs(const Options& options) : options_(options), gif_(Path("session.gif"), options.Scale) {
        if (!options.Bytes.empty()) bytes_.open(options.Bytes, std::ios::binary);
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
        if (bytes_.is_open()) bytes_.close();
        if (!options_.Bytes.empty() && !bytes_) Note("cannot write " + options_.Bytes);
    }

    const std::optional<LinkItem>& WaveByte() const { return waveByte_; }
    std::vector<std::string>& Errors() { return errors_; }

private:
    std::string Path(const std::string& name) const { return (std::filesystem::path(options_.Out) / name).string(); }
    void Note(std::string error) {
        if (!error.empty()) errors_.push_back(std::move(error));
    }

    const Options& options_;
    GifWriter gif_;
    std::ofstream bytes_;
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
    const std::optional<Options> options = Parse(arguments, err);
    if (!options) return 2;

    TraceReader reader(options->Trace);
    bool marked = false;
    if (!EachRecord(reader, [&marked](const PortAccess& a, uint64_t) { marked = marked || IsMark(a); })) {
        err << "c350panel: " << reader.Header().Error << "\n";
        return 1;
    }
    // How the trace was recorded, and whether its last record was cut, before anything drawn from it.
    const std::vector<std::string> notes = TraceNotes(reader.Header(), reader.Records());
    if (!options->Out.empty()) {
        std::error_code made;
        std::filesystem::create_directories(options->Out, made);
        if (made) {
            err << "c350panel: cannot create " << options->Out << ": " << made.message() << "\n";
            return 1;
        }
        RemoveEarlierFrames(options->Out);
    }

    std::string lines;
    for (const std::string& note : notes) lines += options->Trace + ": " + note + "\n";
    const uint64_t ticksPerSecond = reader.Timed() ? reader.Header().TicksPerSecond : 0;
    StreamedOutputs outputs(*options);
    SessionWalk walk(options->PortBase, marked, ticksPerSecond, &outputs);
    std::ofstream vcdFile;
    std::optional<VcdWriter> vcd;
    if (!options->Vcd.empty()) {
        vcdFile.open(options->Vcd, std::ios::binary);
        if (vcdFile) vcd.emplace(vcdFile, ticksPerSecond, options->PortBase);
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
    const Session session = walk.Finish();
    outputs.Finish(session, notes);
    std::vector<std::string>& errors = outputs.Errors();

    if (walking) {
        const std::string summary = options->Trace + ": " + std::to_string(session.Calls.size()) + " calls, " +
                                    std::to_string(session.Frames.size()) + " frames, protocol faults: " +
                                    (session.Faults.Empty() ? "none" : std::to_string(session.Faults.Count()));
        if (!options->Out.empty()) lines += summary + "; written to " + options->Out + "\n";
    }
    if (options->Wave) {
        const std::size_t n = *options->Wave;
        std::optional<ByteWave> wave;
        if (const std::optional<LinkItem>& byte = outputs.WaveByte()) {
            StretchCollector stretch(options->PortBase, *byte);
            if (reader.Rewind() && EachRecord(reader, [&stretch](const PortAccess& a, uint64_t) { stretch.Access(a); })) {
                wave = FindByteWave(stretch.Stretch(), session, *byte, n);
            }
        }
        const std::filesystem::path file = std::filesystem::path(options->Out) / ByteWaveFileName(n);
        if (wave) {
            const std::string error = WriteText(file.string(), ByteWaveSvg(*wave));
            if (!error.empty()) errors.push_back(error);
            lines += file.string() + ": " + ByteWaveTitle(*wave) + "\n";
        } else {
            errors.push_back("--wave " + std::to_string(n) + ": the session has " + std::to_string(session.ByteCount) +
                             " command and data bytes, numbered from 0");
        }
    }
    if (!options->Bytes.empty()) {
        lines += options->Bytes + ": " + std::to_string(session.ByteCount) + " command and data bytes\n";
    }
    if (!options->Vcd.empty()) {
        const VcdTime time = vcd ? vcd->Finish() : VcdTime::Modelled;
        vcdFile.close();
        if (!vcdFile) errors.push_back("cannot write " + options->Vcd);
        lines += options->Vcd + ": the connector as a VCD file, " +
                 (time == VcdTime::TraceClock ? "timed by the trace's clock" : "modelled at 1 us per port access") +
                 "\n";
    }

    for (const std::string& error : errors) err << "c350panel: " << error << "\n";
    out << lines;
    return errors.empty() ? 0 : 1;
}
