// The SSD1770 as far as this driver uses it: the commands it sends and how many parameters
// each takes, the two pixel formats, the address window and the display memory.
//
// The model only knows what the driver sends. Anything the controller would hold without being
// told (after a reset, or at the start of a recording) is "not set", and what nobody has said
// how it looks on the glass (mode A6 against A7, the contrast) stays state text, never pixels.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "decoder/fault_log.hpp"
#include "decoder/image.hpp"
#include "decoder/link_decoder.hpp"

// The glass: 98 x 67 pixels, showing display memory from column 3 and row 0 (the memory's first
// three columns lie behind the panel's frame). Stated here from the panel's own description, and
// never taken from the driver: the decoder judges the driver, so a wrong offset there must show
// as a picture out of place, not agree with itself.
constexpr int GlassWidth = 98;
constexpr int GlassHeight = 67;
constexpr int GlassFirstColumn = 3;
constexpr int GlassFirstRow = 0;

// Memory covers every column and row address 0..255; a packed column address holds two pixels.
constexpr int MemoryColumns = 512;
constexpr int MemoryRows = 256;

// The commands whose meaning the session's frames depend on.
constexpr uint8_t MemoryWriteCommand = 0x5C;
constexpr uint8_t DisplayOnCommand = 0xAF;
constexpr uint8_t DisplayOffCommand = 0xAE;

enum class PixelFormat : uint8_t {
    OneByte,   // C BC 00 00 01: one byte per pixel, RRRGGGBB through the colour-level table
    Packed12,  // C BC 00 01 02: two 12-bit pixels in three bytes, one column address per pair
};

struct AddressRange {
    uint8_t First = 0;
    uint8_t Last = 0;
    friend bool operator==(const AddressRange&, const AddressRange&) = default;
};

struct ControllerState {
    bool InReset = false;  // the reset line is held low
    bool DisplayOn = false;
    std::optional<uint8_t> Mode;  // 0xA6 or 0xA7
    std::optional<std::array<uint8_t, 2>> Contrast;
    std::optional<PixelFormat> Format;
    std::optional<std::array<uint8_t, 20>> Levels;  // red values 0-7, green 8-15, blue 16-19
    std::optional<AddressRange> Columns;
    std::optional<AddressRange> Rows;
    friend bool operator==(const ControllerState&, const ControllerState&) = default;
};

// A colour as display memory holds it: red in bits 11-8, green 7-4, blue 3-0.
using Colour12 = uint16_t;
// Each 4-bit level L shows as 8-bit L * 17, so 0 is black and 0xF full brightness.
Rgb Render(Colour12 colour);

// The state and the display memory behind the glass, as they are: a copy small enough to take
// under a lock (the monitor's window), pictured and described after it has been let go.
struct GlassCells {
    static constexpr uint16_t Unwritten = 0xFFFF;  // outside every 12-bit colour
    ControllerState State;
    std::array<uint16_t, GlassWidth * GlassHeight> Cells;  // row by row
};
// The 98 x 67 glass: blank (black) while the display is off or in reset; cells not written
// since reset are black as well.
Image Visible(const GlassCells& glass);
// "display on, mode A6, contrast 20 05", plus what is unset or unwritten.
std::string StateText(const GlassCells& glass);

class ControllerModel {
public:
    ControllerModel();

    void Feed(const LinkItem& item);
    // The end of the stream: a command still waiting for parameters is a fault.
    void Finish(std::size_t position);

    const ControllerState& State() const { return state_; }
    // Memory at a pixel column (0..511) and row (0..255); empty if not written since reset.
    std::optional<Colour12> Cell(int column, int row) const;
    GlassCells Glass() const;
    Image Visible() const { return ::Visible(Glass()); }
    std::string StateText() const { return ::StateText(Glass()); }
    const FaultLog& Faults() const { return faults_; }

private:
    enum class Expect : uint8_t { Nothing, Parameters, Pixels, Ignore };

    void StartCommand(uint8_t code, std::size_t position);
    void TakeData(uint8_t value, std::size_t position);
    void EndCommand(std::size_t position);
    void Reset(std::size_t position);
    void Apply(std::size_t position);
    void BeginMemoryWrite(std::size_t position);
    void WritePixelByte(uint8_t value, std::size_t position);
    void Store(std::initializer_list<Colour12> pixels, std::size_t position);
    void Fault(std::size_t position, std::string what);

    ControllerState state_;
    std::vector<uint16_t> memory_;
    FaultLog faults_;

    Expect expect_ = Expect::Ignore;  // data before any command: the link decoder reports it
    uint8_t command_ = 0;
    std::size_t needed_ = 0;
    std::vector<uint8_t> parameters_;
    // The memory write in progress: the next address, a packed pair being collected, and
    // whether the window is used up.
    int column_ = 0;
    int row_ = 0;
    std::vector<uint8_t> pair_;
    bool outside_ = false;
    bool reportedOutside_ = false;
};
