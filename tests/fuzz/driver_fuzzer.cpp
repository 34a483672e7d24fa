// Fuzzes the driver through its entry points: settings with any port text, size and delay,
// frame rectangles anywhere in the 16-bit coordinate space (and junk in the slots' upper
// halves), power-up and shut-down, in any order. After every call its port writes must decode
// to a well-formed byte stream that the panel's controller model takes without a single
// protocol fault, and a frame's pixels must be exactly the window sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "controller/controller.hpp"
#include "decoder/controller_model.hpp"
#include "decoder/link_decoder.hpp"
#include "host_interface/driver_settings.hpp"
#include "host_interface/entry_points.hpp"
#include "platform/native/recorder.hpp"

namespace {

struct Input {
    const uint8_t* data;
    std::size_t size;
    uint8_t Byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    uint32_t Word() { return Byte() | Byte() << 8 | uint32_t(Byte()) << 16 | uint32_t(Byte()) << 24; }
};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "FUZZ FAILURE: %s\n", what.c_str());
    std::abort();
}

// The panel as it stands after the calls of this input so far, and whether the host has
// powered it up since the last shut-down (a frame before that is the host's mistake, not the
// driver's, so the fuzzer powers up first).
ControllerModel* panel = nullptr;
bool poweredUp = false;

std::vector<LinkItem> DecodeCall() {
    LinkDecoding decoded = DecodeLink(recorder::Accesses(), CurrentLinkSettings().PortBase);
    for (const LinkFault& fault : decoded.Faults) Fail("malformed stream: " + fault.What);
    const uint64_t known = panel->Faults().Count();
    for (const LinkItem& item : decoded.Items) panel->Feed(item);
    if (const FaultLog& faults = panel->Faults(); faults.Count() > known) {
        Fail("protocol fault: " + (known < faults.Listed().size() ? faults.Listed()[known] : faults.Last()).What);
    }
    return decoded.Items;
}

// The port text's meaning, worked out independently of the driver.
bool ReferencePortText(const std::string& text, uint32_t& value) {
    const std::string seen = text.substr(0, 255);
    if (seen.empty() || seen.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    const std::size_t first = seen.find_first_not_of('0');
    if (first != std::string::npos && seen.size() - first > 8) return false;
    value = static_cast<uint32_t>(std::strtoull(seen.c_str(), nullptr, 16));
    return true;
}

void SetIOPropertys(Input& in) {
    const uint8_t shape = in.Byte();
    std::string text(in.Byte() + (shape & 1 ? 64u : 0u), '\0');
    for (char& c : text) c = static_cast<char>(in.Byte());
    text = text.c_str();  // the host's text ends at its first zero
    const bool null = (shape & 0x0E) == 0x0E;
    const int32_t delay = static_cast<int8_t>(in.Byte()) % 3;
    const uint32_t width = in.Word(), height = in.Word(), upper = in.Word(), enabled = in.Word(),
                   level = in.Word();

    const DriverSettings before = CurrentDriverSettings();
    LCD_SetIOPropertys(null ? nullptr : text.c_str(), 0, delay, 0, 0, width, height, upper, 0,
                       enabled, level, 0, 0, 0);
    const DriverSettings after = CurrentDriverSettings();

    uint32_t expectedPort = 0;
    if (null || !ReferencePortText(text, expectedPort)) {
        if (recorder::RaisedErrors().size() != 1) Fail("a bad port text raised no error");
        if (!null && recorder::RaisedErrors()[0] != "'$" + text.substr(0, 255) + "' is not a valid integer value") {
            Fail("wrong message: " + recorder::RaisedErrors()[0]);
        }
        if (!recorder::Accesses().empty()) Fail("a failed call sent something");
        if (std::memcmp(&before.Panel, &after.Panel, sizeof before.Panel) != 0 ||
            before.Link.PortBase != after.Link.PortBase || before.Link.IoDelay != after.Link.IoDelay ||
            before.Link.LineBits != after.Link.LineBits) {
            Fail("a failed call changed a setting");
        }
        return;
    }
    if (!recorder::RaisedErrors().empty()) Fail("a good port text raised: " + text);
    if (after.Link.PortBase != expectedPort) Fail("port text converted wrongly: " + text);
    if (after.Panel.PanelWidth < 1 || after.Panel.PanelWidth > 98 || after.Panel.PanelHeight < 1 ||
        after.Panel.PanelHeight > 67) {
        Fail("size kept out of range");
    }
    if (DecodeCall().size() != 3) Fail("the contrast is not three bytes");
}

void SendToGfxMemory(Input& in, const uint8_t* frame) {
    // Mostly near the panel, sometimes anywhere, always with junk in the upper halves.
    const uint8_t shape = in.Byte();
    uint32_t slot[4];
    for (uint32_t& s : slot) s = (shape & 1) ? in.Word() : (in.Word() & 0xFFFF007F) % 0x100;
    const uint32_t flag = in.Word();
    const uint16_t x1 = uint16_t(slot[0]), y1 = uint16_t(slot[1]), x2 = uint16_t(slot[2]), y2 = uint16_t(slot[3]);

    LCD_SendToGfxMemory((shape & 0x3E) == 0x3E ? nullptr : frame, slot[0], slot[1], slot[2], slot[3], flag);
    const std::vector<LinkItem> items = DecodeCall();
    if (items.empty()) return;  // no buffer, or wholly off the panel
    if (items.size() < 10) Fail("a frame without its window");

    const uint32_t c1 = items[2].Value - 3, c2 = items[3].Value - 3, r1 = items[6].Value, r2 = items[7].Value;
    const std::size_t pixels = items.size() - 10;
    if (x2 < x1 || y2 < y1) {
        if (pixels != 0) Fail("pixels for an empty rectangle");
        return;
    }
    if (c1 != x1 || r1 != y1 || c2 > 97 || r2 > 66 || c2 < c1 || r2 < r1) Fail("window off the panel");
    if (pixels != (c2 - c1 + 1) * (r2 - r1 + 1)) Fail("pixel count differs from the window sent");
    std::size_t i = 10;
    for (uint32_t y = r1; y <= r2; ++y) {
        for (uint32_t x = c1; x <= c2; ++x, ++i) {
            if (items[i].Kind != LinkKind::Data || items[i].Value != frame[y * Panel.PanelWidth + x]) {
                Fail("pixel from the wrong place");
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static uint8_t frame[FrameBufferSize];
    for (std::size_t i = 0; i < sizeof frame; ++i) frame[i] = uint8_t(i * 31 + (i >> 7));
    Input in{data, size};
    ControllerModel model;
    panel = &model;
    poweredUp = false;
    for (int call = 0; call < 16 && in.size > 0; ++call) {
        recorder::Reset();
        switch (in.Byte() % 4) {
            case 0: SetIOPropertys(in); break;
            case 1:
                if (!poweredUp) {
                    LCD_Init();
                    DecodeCall();
                    recorder::Reset();
                    poweredUp = true;
                }
                SendToGfxMemory(in, frame);
                break;
            case 2:
                LCD_Init();
                if (DecodeCall().empty()) Fail("power-up sent nothing");
                poweredUp = true;
                break;
            case 3:
                LCD_CleanUp();
                if (DecodeCall().size() != 11) Fail("shut-down is not its eleven steps");
                poweredUp = false;
                break;
        }
    }
    recorder::Reset();
    model.Finish(0);
    if (!model.Faults().Empty()) Fail("protocol fault at the end: " + model.Faults().Last().What);
    return 0;
}
