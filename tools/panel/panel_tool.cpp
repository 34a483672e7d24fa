#include "tools/panel/panel_tool.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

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
    "usage: c350panel TRACE --out DIR [--frames FIRST-LAST] [--every N] [--port HEX] [--scale N] [--wave N]\n"
    "                       [--vcd FILE] [--bytes FILE]\n"
    "       c350panel TRACE --vcd FILE [--bytes FILE] [--port HEX]\n"
    "       c350panel TRACE --bytes FILE [--port HEX]\n"
    "       c350panel --help | --version\n";
constexpr char Help[] =
    "Plays a trace of port accesses into a model of the panel and writes what it showed.\n"
    "  --out DIR     the frames as PNG, session.gif, contact-sheet.png and summary.txt; DIR is new,\n"
    "                empty, or holds only what c350panel wrote there before (listed in its\n"
    "                c350panel-files.txt), and no earlier picture is left that this run does not write again\n"
    "  --frames A-B  only frames A to B (from 1; A- to the end) as PNG, in the animation and the sheet\n"
    "  --every N     only every Nth of those frames, from the first\n"
    "  --port HEX    the port's base address (378, 0x278); found from the trace's writes if not given\n"
    "  --scale N     enlargement of the pictures, 1 to 32 (as the monitor's window if not given)\n"
    "  --wave N      also byte N on the wire, as byte-N.svg in DIR\n"
    "  --vcd FILE    the connector as a Value Change Dump for a logic analyzer's software\n"
    "  --bytes FILE  every command and data byte, one a line\n"
    "Exit status: 0 when everything was written, 1 when the trace cannot be read or a file cannot be\n"
    "written, 2 for a bad command line.\n";
// Above this many pictures, the line said before writing them tells how to write fewer.
constexpr std::size_t ManyFrames = 1000;
// The files c350panel wrote in an --out folder, one name a line: the only ones it writes over.
constexpr char WrittenListName[] = "c350panel-files.txt";
constexpr int SheetScale = 2;

struct Options {
    std::string Trace;
    std::string Out;
    std::optional<uint32_t> PortBase;  // none: found from the trace's writes
    int Scale = DefaultScale;
    std::optional<std::size_t> Wave;  // the byte whose diagram is wanted
    std::string Vcd;                  // the connector as a Value Change Dump
    std::string Bytes;                // the session's command and data bytes, one a line
    std::size_t FirstFrame = 1, LastFrame = SIZE_MAX, EveryFrame = 1;  // --frames and --every, from 1
    bool Wanted(std::size_t index) const {  // frame `index`, from 0
        const std::size_t number = index + 1;
        return number >= FirstFrame && number <= LastFrame && (number - FirstFrame) % EveryFrame == 0;
    }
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
            argument == "--vcd" || argument == "--bytes" || argument == "--frames" || argument == "--every") {
            if (!hasValue) {
                err << "c350panel: " << argument << " needs a value\n" << Usage;
                return std::nullopt;
            }
            const std::string& value = arguments[++i];
            if (value.empty() && (argument == "--out" || argument == "--vcd" || argument == "--bytes")) {
                err << "c350panel: " << argument << " was given an empty name: give the "
                    << (argument == "--out" ? "folder" : "file") << " to write\n";
                return std::nullopt;
            }
            if (argument == "--frames") {
                const std::size_t dash = value.find('-');
                const auto first = Number(value.substr(0, dash), 10);
                const bool toTheEnd = dash != std::string::npos && dash + 1 == value.size();
                const auto last = dash == std::string::npos ? first
                                  : toTheEnd                ? first
                                                            : Number(value.substr(dash + 1), 10);
                if (!first || !last || *first < 1 || *last < *first) {
                    err << "c350panel: --frames wants FIRST-LAST, FIRST- or N, counted from 1, not \"" << value << "\"\n";
                    return std::nullopt;
                }
                options.FirstFrame = *first;
                options.LastFrame = toTheEnd ? SIZE_MAX : *last;
            } else if (argument == "--every") {
                const auto every = Number(value, 10);
                if (!every || *every < 1) {
                    err << "c350panel: --every wants a whole number from 1 up, not \"" << value << "\"\n";
                    return std::nullopt;
                }
                options.EveryFrame = *every;
            } else if (argument == "--out") {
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
    if (options.Trace.empty()) {
        err << "c350panel: which trace? Give the trace file first\n" << Usage;
        return std::nullopt;
    }
    if (options.Out.empty() && options.Vcd.empty() && options.Bytes.empty()) {
        err << "c350panel: nothing to write: give --out DIR for the pictures and the summary, or --vcd FILE, or "
               "--bytes FILE\n"
            << Usage;
        return std::nullopt;
    }
    for (const auto& [given, option] : {std::pair{options.Wave.has_value(), "--wave"},
                                        std::pair{options.FirstFrame != 1 || options.LastFrame != SIZE_MAX, "--frames"},
                                        std::pair{options.EveryFrame != 1, "--every"}}) {
        if (given && options.Out.empty()) {
            err << "c350panel: " << option << " writes into the --out folder: give --out DIR as well\n" << Usage;
            return std::nullopt;
        }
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

// What a run of c350panel can write into an --out folder: a file of another run left beside
// this run's pictures would be taken for one of them.
bool OneOfOurNames(const std::string& name) {
    return (name.starts_with("frame-") && name.ends_with(".png")) ||
           (name.starts_with("byte-") && name.ends_with(".svg")) || name == StartupFileName ||
           name == "session.gif" || name == "contact-sheet.png" || name == "summary.txt";
}

std::set<std::string> WrittenBefore(const std::filesystem::path& dir) {
    std::set<std::string> names;
    std::ifstream list(dir / WrittenListName);
    for (std::string line; std::getline(list, line);) {
        if (!line.empty() && !line.starts_with("#")) names.insert(line);
    }
    return names;
}

// Whether this run may write `planned` into `dir`. It writes over a file only where an earlier
// run wrote it (its list says so) and this run writes it again; it deletes nothing. A file of
// c350panel's names that this run does not write, or one it did not write, makes it refuse:
// "" when all is well, else why.
std::string CheckOutFolder(const std::filesystem::path& dir, const std::set<std::string>& planned) {
    const std::set<std::string> ours = WrittenBefore(dir);
    std::vector<std::string> notOurs, left;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(dir, failed)) {
        const std::string name = TextOf(entry.path().filename());
        if (name == WrittenListName) continue;
        if (planned.contains(name) && !ours.contains(name)) notOurs.push_back(name);
        if (!planned.contains(name) && OneOfOurNames(name)) left.push_back(name);
    }
    if (failed) return "cannot list " + TextOf(dir) + ": " + failed.message();
    const auto some = [](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        std::string text = names.front();
        if (names.size() > 1) text += " and " + std::to_string(names.size() - 1) + " more";
        return text;
    };
    if (!notOurs.empty()) {
        return TextOf(dir) + " holds " + some(notOurs) + ", which c350panel did not write there (" + WrittenListName +
               " does not list it): it writes over nothing else's; give a new or empty folder";
    }
    if (!left.empty()) {
        return TextOf(dir) + " holds " + some(left) + " from an earlier run, which this run does not write again " +
               "and would leave beside its own pictures: remove them, or give a new or empty folder";
    }
    return {};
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
        const bool wanted = options_.Wanted(index);
        const bool startup = frame.StartupPicture && !startupWritten_;
        frameFiles_.push_back(wanted ? FrameFileName(index) : "frame " + std::to_string(index + 1));
        if (!wanted && !startup) return;
        const Image picture = Enlarge(frame.Pixels, options_.Scale);
        if (wanted) Note(WritePng(Path(FrameFileName(index)), picture));
        if (startup) {
            Note(WritePng(Path(StartupFileName), picture));
            frameFiles_.back() += std::string(" (") + StartupFileName + ")";
            startupWritten_ = true;
        }
        if (!wanted) return;
        gif_.Add(frame);
        if (sheet_.size() < SheetFrames) sheet_.push_back(frame);
        ++written_;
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
            if (written_ < session.Frames.size()) {
                summary += "\n" + Plural(written_, "frame") + " of the " + std::to_string(session.Frames.size()) +
                           " written as pictures (--frames, --every): those named by their file above\n";
            }
            if (written_ > sheet_.size()) {
                summary += "\nthe contact sheet shows the first " + std::to_string(sheet_.size()) + " of the " +
                           Plural(written_, "frame") + " written\n";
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
    std::size_t written_ = 0;
    std::optional<LinkItem> waveByte_;
    std::vector<std::string> errors_;
};

// The frames a walk takes, counted before any is written: how many, and whether one is the
// start-up picture.
class FrameCount final : public SessionOutput {
public:
    void Frame(const ::Frame& frame) override {
        ++Frames;
        Startup = Startup || frame.StartupPicture;
    }
    void Byte(const LinkItem&, std::size_t) override {}
    std::size_t Frames = 0;
    bool Startup = false;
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
    const auto given = [&](std::initializer_list<const char*> names) {
        return std::find_if(arguments.begin(), arguments.end(), [&](const std::string& a) {
                   return std::find(names.begin(), names.end(), a) != names.end();
               }) != arguments.end();
    };
    if (given({"--help", "-h"})) {
        out << Usage << Help;
        return 0;
    }
    if (given({"--version"})) {
        out << "c350panel " C350_VERSION "\n";
        return 0;
    }
    const std::optional<Options> options = Parse(arguments, err);
    if (!options) return 2;

    std::error_code notThere;
    if (std::filesystem::is_directory(PathOf(options->Trace), notThere)) {
        err << "c350panel: " << options->Trace << " is a folder; give the trace file in it (such as "
            << TextOf(PathOf(options->Trace) / "session.trace") << ")\n";
        return 1;
    }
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
    const bool found = finder.Base().has_value();
    const uint32_t portBase = options->PortBase.value_or(finder.Base().value_or(DefaultPortBase));
    const uint64_t ticksPerSecond = reader.Timed() ? reader.Header().TicksPerSecond : 0;
    if (!options->Out.empty()) {
        // The frames counted first, so that the folder is checked against exactly what this run
        // writes, and the user hears how many pictures that is before the first is written.
        FrameCount count;
        SessionWalk counting(portBase, marked, ticksPerSecond, &count);
        if (!reader.Rewind() || !EachRecord(reader, [&](const PortAccess& a, uint64_t ticks) { counting.Access(a, ticks); })) {
            err << "c350panel: " << (reader.Failed() ? reader.Header().Error : "cannot read " + options->Trace + " again")
                << "\n";
            return 1;
        }
        counting.Finish();  // the last frame is taken at the end of the trace
        std::set<std::string> planned{"session.gif", "contact-sheet.png", "summary.txt"};
        std::size_t pictures = 0;
        for (std::size_t i = 0; i < count.Frames; ++i) {
            if (!options->Wanted(i)) continue;
            planned.insert(FrameFileName(i));
            ++pictures;
        }
        if (pictures == 0) {
            err << "c350panel: --frames and --every choose none of the " << Plural(count.Frames, "frame")
                << " of this trace\n";
            return 2;
        }
        if (count.Startup) planned.insert(StartupFileName);
        if (options->Wave) planned.insert(ByteWaveFileName(*options->Wave));

        const std::filesystem::path dir = PathOf(options->Out);
        std::error_code made;
        std::filesystem::create_directories(dir, made);
        if (made) {
            err << "c350panel: cannot create " << options->Out << ": " << made.message() << "\n";
            return 1;
        }
        if (const std::string refused = CheckOutFolder(dir, planned); !refused.empty()) {
            err << "c350panel: " << refused << "\n";
            return 1;
        }
        std::string list = std::string("# the files c350panel wrote in this folder: the only ones it writes over\n");
        for (const std::string& name : planned) list += name + "\n";
        if (const std::string error = WriteText(TextOf(dir / WrittenListName), list); !error.empty()) {
            err << "c350panel: " << error << "\n";
            return 1;
        }
        out << options->Trace << ": " << Plural(count.Frames, "frame") << "; writing "
            << (pictures == count.Frames ? "all " + std::to_string(pictures) : std::to_string(pictures))
            << " as PNG into " << options->Out
            << (pictures > ManyFrames && pictures == count.Frames ? " (--frames FIRST-LAST or --every N writes fewer)" : "")
            << "\n";
        out.flush();
    }

    std::string lines;
    for (const std::string& note : notes) lines += options->Trace + ": " + note + "\n";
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
        std::string summary = options->Trace + ": " + Plural(session.Calls.size(), "call") + ", " +
                              Plural(session.Frames.size(), "frame") + ", " +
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
        lines += options->Bytes + ": " + Plural(session.ByteCount, "command or data byte", "command and data bytes") +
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
