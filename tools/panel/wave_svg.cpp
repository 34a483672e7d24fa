// The timing diagram of one byte on the wire as an SVG document: plain text written here, no
// library. The lanes, the clock edges with the bits they take, the register writes under them,
// and the faults found among the accesses shown.
#include "tools/panel/wave_svg.hpp"

#include "tools/panel/session.hpp"

#include <algorithm>
#include <cstdio>

namespace {

// Formats `value` in uppercase hex, zero-padded to at least `digits` places, so Hex(0x378, 3)
// gives "378" and Hex(5, 2) gives "05"; a value needing more digits prints them all.
std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// Any level other than High or Low becomes '?', which DrawLane draws as a grey dashed box rather
// than a line.
char LevelChar(LineLevel level) { return level == LineLevel::High ? '1' : level == LineLevel::Low ? '0' : '?'; }


// The step area starts at Margin + LabelWidth + LeadIn = 16 + 270 + 28 = 314, right of the lane
// labels and the lead-in stretch.
constexpr int Margin = 16;
constexpr int LabelWidth = 270;
constexpr int LeadIn = 28;        // the levels before the first step
constexpr int Tail = 16;          // the levels after the last step
constexpr int WriteWidth = 36;
constexpr int ReadWidth = 4;
constexpr int MaxReadRun = 12;    // longer runs of delay reads are drawn as one block
constexpr int BreakWidth = 84;    // a wait or a mark, at least
constexpr int CharWidth = 6;      // of the 10-point monospace notes under the lanes
constexpr int HeaderHeight = 64;
constexpr int EdgeBand = 40;      // bit labels above the lanes
constexpr int LaneHeight = 58;
// High and Low are offsets from a lane's top; the 28-pixel gap between them is also the height of
// every box DrawLane draws.
constexpr int High = 14;          // y of the high level within a lane
constexpr int Low = 42;           // y of the low level
constexpr int Lanes = 5;

constexpr char Ink[] = "#222222";
constexpr char EdgeInk[] = "#1f6fb2";
constexpr char FaultInk[] = "#c0392b";
constexpr char Shade[] = "#fff3c4";
constexpr char UnknownFill[] = "#d9d9d9";

// Every attribute value in this file is quoted with double quotes, so '"' must be escaped along
// with the markup characters; each character is handled once, so an '&' already written as "&amp;"
// is never escaped twice.
std::string Escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Only `text` is escaped; `attributes` go in as written, so callers must pass well-formed
// attribute text.
std::string Text(int x, int y, const std::string& text, const std::string& attributes = "") {
    return "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\"" +
           (attributes.empty() ? "" : " " + attributes) + ">" + Escape(text) + "</text>\n";
}

std::string Line(int x1, int y1, int x2, int y2, const std::string& attributes) {
    return "<line x1=\"" + std::to_string(x1) + "\" y1=\"" + std::to_string(y1) + "\" x2=\"" + std::to_string(x2) +
           "\" y2=\"" + std::to_string(y2) + "\" " + attributes + "/>\n";
}

std::string Rect(int x, int y, int width, int height, const std::string& attributes) {
    return "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
           std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" " + attributes + "/>\n";
}

// What one lane shows over one stretch of the diagram.
struct Segment {
    int X0, X1;
    // 'x' comes only from lane 4, when LevelText reports the upper lines as mixed.
    char Level;        // '0', '1', '?' (unknown) or 'x' (upper lines mixed)
    std::string Note;  // shown inside an 'x' stretch
};

// Merges neighbouring stretches that have the same level and note. Runs of '0' and '1' then go
// into one stroked path, and boxes go in for '?' and 'x'. For example, '0' on [314,350] followed
// by '1' on [350,386] gives "M314 42 L350 42 L350 14 L386 14", so the level change is drawn as a
// vertical edge at x=350.
std::string DrawLane(const std::vector<Segment>& raw, int top) {
    // Neighbouring stretches at the same level are one.
    std::vector<Segment> segments;
    for (const Segment& s : raw) {
        if (!segments.empty() && segments.back().Level == s.Level && segments.back().Note == s.Note) {
            segments.back().X1 = s.X1;
        } else {
            segments.push_back(s);
        }
    }
    std::string svg;
    std::string path;
    const auto levelY = [top](char level) { return top + (level == '1' ? High : Low); };
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        if (s.Level == '0' || s.Level == '1') {
            const int y = levelY(s.Level);
            // The path continues with "L" only after another digital stretch; after a box it
            // restarts with "M", so no line is drawn through the box.
            const bool joined = i > 0 && (segments[i - 1].Level == '0' || segments[i - 1].Level == '1');
            path += (joined ? " L" : " M") + std::to_string(s.X0) + " " + std::to_string(y) + " L" +
                    std::to_string(s.X1) + " " + std::to_string(y);
        } else {
            const bool unknown = s.Level == '?';
            svg += Rect(s.X0, top + High, s.X1 - s.X0, Low - High,
                        std::string("fill=\"") + (unknown ? UnknownFill : "#ffffff") + "\" stroke=\"" + Ink +
                            "\" stroke-width=\"1\"" + (unknown ? " stroke-dasharray=\"3 2\"" : ""));
            const std::string note = unknown ? "?" : s.Note;
            // A box narrower than 14 pixels, such as a lone 4-pixel delay read, gets no label
            // because its text would not fit.
            if (s.X1 - s.X0 >= 14) {
                svg += Text((s.X0 + s.X1) / 2, top + (High + Low) / 2 + 4, note,
                            "text-anchor=\"middle\" font-size=\"11\" font-family=\"monospace\"");
            }
        }
    }
    // Every path piece starts with a space, and substr(1) drops the first one.
    if (!path.empty()) {
        svg += "<path d=\"" + path.substr(1) + "\" fill=\"none\" stroke=\"" + Ink +
               "\" stroke-width=\"2\" stroke-linejoin=\"miter\"/>\n";
    }
    return svg;
}

// Lanes 0 to 3 each follow one line. Lane 4 takes the fifth character of LevelText, which may be
// 'x' when the upper lines differ.
char LaneLevel(const ConnectorLines& lines, int lane) {
    switch (lane) {
        case 0: return LevelChar(lines.Strobe);
        case 1: return LevelChar(lines.AutoFeed);
        case 2: return LevelChar(lines.Select);
        case 3: return LevelChar(lines.Reset);
        default: return LevelText(lines)[4];
    }
}

std::string LaneNote(const ConnectorLines& lines, int lane) {
    // The note is the upper lines' value as one hex digit; for example, Upper = 5 gives "0x5".
    // Lanes other than 4, and a lane 4 that is not mixed, get an empty note, so those stretches
    // merge on level alone.
    return lane == 4 && LevelText(lines)[4] == 'x' ? "0x" + Hex(static_cast<uint32_t>(lines.Upper), 1) : "";
}

struct LaneName {
    const char* Pins;
    const char* Name;
    const char* Role;
};
// The order of these entries must match the lane numbers LaneLevel switches on.
constexpr LaneName LaneNames[Lanes] = {
    {"pin 1", "strobe", "serial data (control bit 0, inverted)"},
    {"pin 14", "auto-feed", "serial clock (control bit 1, inverted)"},
    {"pin 2", "data bit 0", "select: command low, data high"},
    {"pin 3", "data bit 1", "reset, active low"},
    {"pins 6-9", "data bits 4-7", "upper lines"},
};

// The result labels each step under the lanes, and its length also sets the width of wait and mark
// steps; delay reads get no text.
std::string RegisterNote(const WaveStep& step) {
    switch (step.Kind) {
        case WaveStepKind::DataWrite: return "D " + Hex(step.Value, 2);
        case WaveStepKind::ControlWrite: return "C " + Hex(step.Value, 1);
        case WaveStepKind::DelayRead: return "";
        case WaveStepKind::Wait: return "wait " + std::to_string(step.Value) + " ms";
        case WaveStepKind::Mark: return "call " + EntryPointName(step.Value);
    }
    return "";
}

}  // namespace

std::string ByteWaveSvg(const ByteWave& wave) {
    // Horizontal layout: x of each step's start and its width.
    std::vector<int> x0(wave.Steps.size()), width(wave.Steps.size());
    // The layout pass: writes are 36 pixels wide, waits and marks are wide enough for their note,
    // and delay reads are packed into thin ticks.
    int x = Margin + LabelWidth + LeadIn;
    for (std::size_t i = 0; i < wave.Steps.size();) {
        if (wave.Steps[i].Kind != WaveStepKind::DelayRead) {
            x0[i] = x;
            const bool isBreak = wave.Steps[i].Kind == WaveStepKind::Wait || wave.Steps[i].Kind == WaveStepKind::Mark;
            // A break step is max(84, chars × 6 + 12) wide. For example, "wait 1000 ms" has 12
            // characters, giving 84; a 20-character "call …" note gives 132.
            width[i] = isBreak ? std::max(BreakWidth, static_cast<int>(RegisterNote(wave.Steps[i]).size()) * CharWidth + 12)
                               : WriteWidth;
            x += width[i++];
            continue;
        }
        std::size_t run = i;
        while (run < wave.Steps.size() && wave.Steps[run].Kind == WaveStepKind::DelayRead) ++run;
        const int count = static_cast<int>(run - i);
        // A run of up to 12 delay reads takes 4 pixels per read. A longer run is squeezed into 48
        // pixels.
        const int total = count <= MaxReadRun ? count * ReadWidth : MaxReadRun * ReadWidth;
        for (int k = 0; k < count; ++k) {
            // Integer shares split `total` exactly. For example, 30 reads over 48 pixels get
            // widths of 1 or 2 pixels (48(k+1)/30 − 48k/30) that add up to exactly 48, leaving no
            // gap or overlap.
            x0[i + static_cast<std::size_t>(k)] = x + total * k / count;
            width[i + static_cast<std::size_t>(k)] = total * (k + 1) / count - total * k / count;
        }
        x += total;
        i = run;
    }
    const int wavesEnd = x + Tail;
    const int lanesTop = HeaderHeight + EdgeBand;
    const int lanesBottom = lanesTop + Lanes * LaneHeight;
    const int registerRow = lanesBottom + 16;
    const int notesTop = registerRow + 40;

    std::vector<std::string> notes = {
        "Pin 1 = NOT control bit 0 and pin 14 = NOT control bit 1: the port inverts both at the connector.",
        "So pin 1 carries the data bit at its true level, pin 14 is low while a bit is set up, and the",
        "panel takes the bit as pin 14 rises (marked), most significant bit first.",
        "Shaded: the byte's own port accesses. One step per port access: D = write to the data register,",
        "C = write to the control register; thin ticks are delay reads. The steps show the order of the",
        "accesses, not their duration, which depends on the machine's I/O bus.",
    };
    const std::vector<std::string>& faults = wave.Faults;
    // One line is either the heading alone (it says "none" when there are no faults) or the
    // heading plus one line per fault.
    const int faultLines = faults.empty() ? 1 : static_cast<int>(faults.size()) + 1;
    const int height = notesTop + (static_cast<int>(notes.size()) + faultLines) * 16 + Margin;
    // The document is at least 900 pixels wide, so a short wave still leaves room for the notes'
    // text.
    const int totalWidth = std::max(wavesEnd + Margin, 900);

    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(totalWidth) + "\" height=\"" +
           std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(totalWidth) + " " +
           std::to_string(height) + "\" font-family=\"sans-serif\">\n";
    svg += "<title>" + Escape(ByteWaveTitle(wave)) + " on the wire</title>\n";
    svg += Rect(0, 0, totalWidth, height, "fill=\"#ffffff\"");

    // Header.
    const std::string title = ByteWaveTitle(wave) + " on the wire (byte " + std::to_string(wave.Index) +
                              " of the session)";
    svg += Text(Margin, 30, title, std::string("font-size=\"20\" font-weight=\"bold\" fill=\"") +
                                       (wave.Faults.empty() ? Ink : FaultInk) + "\"");
    // With no steps, the header reads "accesses 0 to 0".
    const std::size_t firstPosition = wave.Steps.empty() ? 0 : wave.Steps.front().Position;
    const std::size_t lastPosition = wave.Steps.empty() ? 0 : wave.Steps.back().Position;
    svg += Text(Margin, 52,
                "Trace accesses " + std::to_string(firstPosition) + " to " + std::to_string(lastPosition) +
                    "; data register 0x" + Hex(wave.PortBase, 3) + ", control register 0x" +
                    Hex(wave.PortBase + 2, 3) + ". Levels at the parallel port's connector.",
                "font-size=\"12\" fill=\"#555555\"");

    // The byte's accesses, shaded.
    int shadeFrom = -1, shadeTo = -1;
    // The shade runs from the start of the first InByte step to the end of the last one, so any
    // other steps between them are shaded too.
    for (std::size_t i = 0; i < wave.Steps.size(); ++i) {
        if (!wave.Steps[i].InByte) continue;
        if (shadeFrom < 0) shadeFrom = x0[i];
        shadeTo = x0[i] + width[i];
    }
    if (shadeFrom >= 0) {
        // The shade reaches up into the edge band so that the bit labels above the lanes fall
        // inside it.
        svg += Rect(shadeFrom, lanesTop - EdgeBand + 4, shadeTo - shadeFrom, lanesBottom - lanesTop + EdgeBand,
                    std::string("fill=\"") + Shade + "\"");
    }

    // Lane labels, guides and waves.
    for (int lane = 0; lane < Lanes; ++lane) {
        const int top = lanesTop + lane * LaneHeight;
        svg += Text(Margin, top + 24, std::string(LaneNames[lane].Pins) + "  " + LaneNames[lane].Name,
                    "font-size=\"14\" font-weight=\"bold\"");
        svg += Text(Margin, top + 40, LaneNames[lane].Role, "font-size=\"11\" fill=\"#555555\"");
        svg += Text(Margin + LabelWidth - 6, top + High + 3, "high", "text-anchor=\"end\" font-size=\"9\" fill=\"#999999\"");
        svg += Text(Margin + LabelWidth - 6, top + Low + 3, "low", "text-anchor=\"end\" font-size=\"9\" fill=\"#999999\"");
        svg += Line(Margin + LabelWidth, top + LaneHeight, wavesEnd, top + LaneHeight,
                    "stroke=\"#e6e6e6\" stroke-width=\"1\"");
        std::vector<Segment> segments;
        // Each lane gets three parts: the lead-in at the levels before the first step, one stretch
        // per step at the lines after that access, and a tail at the final levels (or at Before
        // when there are no steps).
        segments.push_back({Margin + LabelWidth, Margin + LabelWidth + LeadIn, LaneLevel(wave.Before, lane),
                            LaneNote(wave.Before, lane)});
        for (std::size_t i = 0; i < wave.Steps.size(); ++i) {
            const ConnectorLines& lines = wave.Steps[i].Lines;
            segments.push_back({x0[i], x0[i] + width[i], LaneLevel(lines, lane), LaneNote(lines, lane)});
        }
        const ConnectorLines& end = wave.Steps.empty() ? wave.Before : wave.Steps.back().Lines;
        segments.push_back({wavesEnd - Tail, wavesEnd, LaneLevel(end, lane), LaneNote(end, lane)});
        svg += DrawLane(segments, top);
    }

    // Rising clock edges of the byte, with the bit each one takes.
    const int clockTop = lanesTop + LaneHeight;
    for (std::size_t i = 0; i < wave.Steps.size(); ++i) {
        const WaveStep& step = wave.Steps[i];
        // Only steps that carry a bit number get an edge; NoEdge marks every other step.
        if (step.Bit == NoEdge) continue;
        const std::string ink = EdgeInk;
        svg += Line(x0[i], lanesTop - 6, x0[i], lanesBottom,
                    "stroke=\"" + ink + "\" stroke-width=\"1\" stroke-dasharray=\"2 3\"");
        const int mid = clockTop + (High + Low) / 2;
        svg += "<path d=\"M" + std::to_string(x0[i] - 5) + " " + std::to_string(mid + 4) + " L" +
               std::to_string(x0[i]) + " " + std::to_string(mid - 5) + " L" + std::to_string(x0[i] + 5) + " " +
               std::to_string(mid + 4) + " Z\" fill=\"" + ink + "\"/>\n";
        svg += Text(x0[i], lanesTop - 26, "bit " + std::to_string(step.Bit),
                    "text-anchor=\"middle\" font-size=\"10\" fill=\"" + ink + "\"");
        // The digit is read from the byte itself, not from the lanes. For example, Value 0x94 at
        // bit 7 gives "1", and at bit 6 gives "0".
        svg += Text(x0[i], lanesTop - 10, (wave.Value >> step.Bit) & 1 ? "1" : "0",
                    "text-anchor=\"middle\" font-size=\"15\" font-weight=\"bold\" fill=\"" + ink + "\"");
    }

    // What each access was: the register and value written, delay-read ticks, waits and marks.
    svg += Line(Margin + LabelWidth, lanesBottom + 2, wavesEnd, lanesBottom + 2, "stroke=\"#999999\" stroke-width=\"1\"");
    svg += Text(Margin, registerRow + 4, "port access", "font-size=\"12\" fill=\"#555555\"");
    for (std::size_t i = 0; i < wave.Steps.size(); ++i) {
        const WaveStep& step = wave.Steps[i];
        if (step.Kind == WaveStepKind::DelayRead) {
            // A delay read is a 5-pixel tick in the middle of its slot, shorter than the 6-pixel
            // boundary marks of the other steps.
            svg += Line(x0[i] + width[i] / 2, lanesBottom + 2, x0[i] + width[i] / 2, lanesBottom + 7,
                        "stroke=\"#555555\" stroke-width=\"1\"");
            continue;
        }
        svg += Line(x0[i], lanesBottom + 2, x0[i], lanesBottom + 8, "stroke=\"#999999\" stroke-width=\"1\"");
        if (step.Kind == WaveStepKind::Wait || step.Kind == WaveStepKind::Mark) {
            // Waits and marks get a dashed line through every lane because their width stands for
            // a break, not for a single access.
            svg += Line(x0[i] + width[i] / 2, lanesTop - 6, x0[i] + width[i] / 2, lanesBottom,
                        "stroke=\"#999999\" stroke-width=\"1\" stroke-dasharray=\"6 4\"");
        }
        svg += Text(x0[i] + width[i] / 2, registerRow + 4, RegisterNote(step),
                    "text-anchor=\"middle\" font-size=\"10\" font-family=\"monospace\"");
    }
    // Runs of delay reads too long to tick one by one.
    for (std::size_t i = 0; i < wave.Steps.size();) {
        if (wave.Steps[i].Kind != WaveStepKind::DelayRead) {
            ++i;
            continue;
        }
        std::size_t run = i;
        while (run < wave.Steps.size() && wave.Steps[run].Kind == WaveStepKind::DelayRead) ++run;
        // Only the runs that the layout squeezed (more than 12 reads) are labelled with their
        // count, since their ticks can no longer be counted by eye.
        if (run - i > static_cast<std::size_t>(MaxReadRun)) {
            svg += Text(x0[i], registerRow + 18, std::to_string(run - i) + " reads", "font-size=\"9\" fill=\"#555555\"");
        }
        i = run;
    }

    // Notes and faults.
    int y = notesTop;
    for (const std::string& note : notes) {
        svg += Text(Margin, y, note, "font-size=\"12\"");
        y += 16;
    }
    // The faults' ink matches the title's, which turns red whenever there is any fault.
    if (faults.empty()) {
        svg += Text(Margin, y, "Protocol faults among these accesses: none.", "font-size=\"12\"");
    } else {
        svg += Text(Margin, y, "Protocol faults among these accesses:", std::string("font-size=\"12\" font-weight=\"bold\" fill=\"") +
                                                           FaultInk + "\"");
        for (const std::string& fault : faults) {
            y += 16;
            svg += Text(Margin + 12, y, fault, std::string("font-size=\"12\" fill=\"") + FaultInk + "\"");
        }
    }
    svg += "</svg>\n";
    return svg;
}
