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

// The connector as a VCD file, straight from the trace's accesses.
std::string WriteVcdFile(const std::string& path, const TraceContents& trace, uint32_t portBase, VcdTime& time) {
    std::ofstream file(path, std::ios::binary);
    if (!file) return "cannot write " + path;
    time = WriteVcd(file, trace, portBase);
    file.close();
    return file ? std::string() : "cannot write " + path;
}

// "C 94", "D 07": the bytes as the panel's link decoder found them, for comparing with other decoders.
std::string BytesText(const Session& session) {
    std::string text;
    text.reserve(session.Bytes.size() * 5);
    for (const LinkItem& byte : session.Bytes) text += Describe(byte) + "\n";
    return text;
}

// The pictures, the animation, the contact sheet, the summary and any timing diagram in `dir`.
// Returns the line that names the diagram written, if any.
std::string WritePictures(const Options& options, const TraceContents& trace, const Session& session,
                          std::span<const std::string> notes, std::vector<std::string>& errors) {
    const std::filesystem::path dir = options.Out;
    RemoveEarlierFrames(dir);
    const auto note = [&errors](std::string error) {
        if (!error.empty()) errors.push_back(std::move(error));
    };
    const auto path = [&dir](const std::string& name) { return (dir / name).string(); };
    std::vector<std::string> frameFiles;
    bool startupWritten = false;
    for (std::size_t i = 0; i < session.Frames.size(); ++i) {
        const Image picture = Enlarge(session.Frames[i].Pixels, options.Scale);
        note(WritePng(path(FrameFileName(i)), picture));
        frameFiles.push_back(FrameFileName(i));
        if (session.Frames[i].StartupPicture && !startupWritten) {
            note(WritePng(path(StartupFileName), picture));
            frameFiles.back() += std::string(" (") + StartupFileName + ")";
            startupWritten = true;
        }
    }
    note(WriteGif(path("session.gif"), session.Frames, options.Scale));
    note(WritePng(path("contact-sheet.png"), ContactSheet(session.Frames, SheetScale)));
    note(WriteText(path("summary.txt"), Summary(session, frameFiles, notes)));
    std::string waveLine;
    if (options.Wave) {
        const std::size_t n = *options.Wave;
        if (const std::optional<ByteWave> wave = FindByteWave(trace.Accesses, session, n)) {
            note(WriteText(path(ByteWaveFileName(n)), ByteWaveSvg(*wave)));
            waveLine = path(ByteWaveFileName(n)) + ": " + ByteWaveTitle(*wave) + "\n";
        } else {
            note("--wave " + std::to_string(n) + ": the session has " + std::to_string(session.Bytes.size()) +
                 " command and data bytes, numbered from 0");
        }
    }
    return waveLine;
}

}  // namespace

int RunPanelTool(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
    const std::optional<Options> options = Parse(arguments, err);
    if (!options) return 2;

    const TraceContents trace = ReadTraceFile(options->Trace);
    if (!trace.Error.empty()) {
        err << "c350panel: " << trace.Error << "\n";
        return 1;
    }
    if (!options->Out.empty()) {
        std::error_code made;
        std::filesystem::create_directories(options->Out, made);
        if (made) {
            err << "c350panel: cannot create " << options->Out << ": " << made.message() << "\n";
            return 1;
        }
    }

    std::vector<std::string> errors;
    // How the trace was recorded, and whether its last record was cut, before anything drawn from it.
    const std::vector<std::string> notes = TraceNotes(trace);
    std::string lines;
    for (const std::string& note : notes) lines += options->Trace + ": " + note + "\n";
    if (!options->Out.empty() || !options->Bytes.empty()) {
        const Session session = trace.Timed()
                                    ? RunSession(trace.Accesses, options->PortBase, trace.Ticks, trace.TicksPerSecond)
                                    : RunSession(trace.Accesses, options->PortBase);
        const std::string summary = options->Trace + ": " + std::to_string(session.Calls.size()) + " calls, " +
                                    std::to_string(session.Frames.size()) + " frames, protocol faults: " +
                                    (session.Faults.Empty() ? "none" : std::to_string(session.Faults.Count()));
        if (!options->Out.empty()) {
            const std::string waveLine = WritePictures(*options, trace, session, notes, errors);
            lines += summary + "; written to " + options->Out + "\n" + waveLine;
        }
        if (!options->Bytes.empty()) {
            const std::string error = WriteText(options->Bytes, BytesText(session));
            if (!error.empty()) errors.push_back(error);
            lines += options->Bytes + ": " + std::to_string(session.Bytes.size()) + " command and data bytes\n";
        }
    }
    if (!options->Vcd.empty()) {
        VcdTime time = VcdTime::Modelled;
        const std::string error = WriteVcdFile(options->Vcd, trace, options->PortBase, time);
        if (!error.empty()) errors.push_back(error);
        lines += options->Vcd + ": the connector as a VCD file, " +
                 (time == VcdTime::TraceClock ? "timed by the trace's clock" : "modelled at 1 us per port access") +
                 "\n";
    }

    for (const std::string& error : errors) err << "c350panel: " << error << "\n";
    out << lines;
    return errors.empty() ? 0 : 1;
}
