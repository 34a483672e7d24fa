// The LCDd module: a host of the driver, like the Windows hosts. It keeps LCDd's picture in a
// 98 x 67 frame buffer and calls the driver's entry points in the host's order: the settings,
// LCD_Init, LCD_SendToGfxMemory for each area that changed at a flush, LCD_CleanUp at close.
#include "tools/lcdd/module.hpp"

#include <signal.h>

#include <memory>
#include <new>
#include <string>

#include "host_interface/entry_points.hpp"
#include "platform/linux/port_linux.hpp"
#include "tools/lcdd/canvas.hpp"
#include "tools/cells/changed_areas.hpp"
#include "tools/lcdd/bridge_link.hpp"
#include "tools/lcdd/module_config.hpp"
#include "tools/lcdd/module_trace.hpp"

const char* api_version = "0.5";
int stay_in_foreground = 0;
int supports_multiple = 0;  // the driver's settings are one per process
const char* symbol_prefix = "c350lcd_";

namespace {

using namespace lcdd;

// The entry points' ordinals, for the marks in the trace.
enum Ordinal : uint32_t {
#define C350_EXPORT(name, ordinal, slots) name##Ordinal = ordinal,
#include "host_interface/exports.inc"
#undef C350_EXPORT
};

// What LCDd's heartbeat alternates between, and for how many frames each (LCDd draws 8 a second).
constexpr int HeartbeatFrames = 8;

struct ModuleState {
    ModuleConfig Config;
    Canvas Picture;
    FrameBuffer Sent{};                // what the panel shows
    bool WholeFrameDue = true;   // after power-up the panel's memory is not ours
    bool BacklightOn = true;
    int Contrast;                // LCDd's 0-1000
    unsigned Heartbeats = 0;
    std::unique_ptr<BridgeLink> Bridge;  // Device= on a tty: where the platform sends the accesses
};

ModuleState* StateOf(LcddDriver* drv) { return drv != nullptr ? static_cast<ModuleState*>(drv->private_data) : nullptr; }

// Calls one of the driver's entry points through the platform. A port or trace failure goes to
// LCDd's log; the error the driver raised, if any, is returned.
template <typename EntryPoint>
std::string Call(LcddDriver* drv, uint32_t ordinal, EntryPoint call) {
    const linux_platform::CallOutcome outcome = linux_platform::CallDriver(ordinal, call);
    if (!outcome.IoError.empty()) report(RptError, "%s: %s", drv->name, outcome.IoError.c_str());
    return outcome.RaisedError;
}

// The board gone or back, and every new reason it cannot be reached, once each, in LCDd's log.
void ReportBridgeNews(LcddDriver* drv, ModuleState& state, const char* gone) {
    if (!state.Bridge) return;
    const BridgeNews news = state.Bridge->TakeNews();
    if (!news.Gone.empty()) report(RptWarning, "%s: %s%s", drv->name, news.Gone.c_str(), gone);
    if (!news.Back.empty()) report(RptInfo, "%s: %s", drv->name, news.Back.c_str());
}

// LCD_SetIOPropertys's arguments by name. The driver takes seven more slots off the stack and
// never reads them: a host that has nothing for them sends zero.
struct IoProperties {
    const char* PortText;
    int32_t IoDelay;
    uint32_t Width = VisibleWidth;
    uint32_t Height = VisibleHeight;
    bool UpperLines;
    bool ContrastEnabled;
    uint8_t ContrastLevel;
};
constexpr uint32_t Unread = 0;

void SetIOPropertys(const IoProperties& p) {
    LCD_SetIOPropertys(p.PortText, Unread, p.IoDelay, Unread, Unread, p.Width, p.Height, p.UpperLines ? 1 : 0, Unread,
                       p.ContrastEnabled ? 1 : 0, p.ContrastLevel, Unread, Unread, Unread);
}

std::string SendSettings(LcddDriver* drv, const ModuleState& state) {
    return Call(drv, LCD_SetIOPropertysOrdinal, [&] {
        SetIOPropertys({.PortText = state.Config.PortText.c_str(),
                        .IoDelay = state.Config.Delay,
                        .UpperLines = state.Config.UpperLines,
                        .ContrastEnabled = true,  // LCDd sets the contrast, so the driver applies it
                        .ContrastLevel = ContrastLevel(state.Contrast)});
    });
}

// LCDd ends on SIGTERM, SIGINT and (unless it reloads) SIGHUP inside the signal handler itself:
// it draws its goodbye screen, flushes and closes the drivers there. Taken in the middle of one
// of our calls, that would cut a command short on the wire, re-enter the driver and the bridge's
// lock, and free the state the call is using. So each call that reaches the port holds these
// signals until it is done; one that came meanwhile is taken as the call returns.
class EndingSignalsHeld {
public:
    EndingSignalsHeld() {
        sigset_t ending;
        sigemptyset(&ending);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, signal);
        pthread_sigmask(SIG_BLOCK, &ending, &before_);
    }
    ~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
    sigset_t before_;
};

void ClosePortAndTrace() {
    linux_platform::Close();
    CloseTrace();
}

}  // namespace

extern "C" {

int c350lcd_init(LcddDriver* drv) {
    const EndingSignalsHeld held;
    ModuleConfig config;
    const ConfigReport checked = ReadConfig(*drv, config);
    for (const std::string& warning : checked.Warnings) report(RptWarning, "%s: %s", drv->name, warning.c_str());
    for (const std::string& note : checked.Notes) report(RptInfo, "%s: %s", drv->name, note.c_str());
    std::unique_ptr<BridgeLink> bridge;
    if (checked.Error.empty() && config.Target.Mode == linux_platform::PortMode::Bridge) {
        bridge = std::make_unique<BridgeLink>(config.Target.Device, config.Target.PortBase, config.Bridge);
    }
    std::string error =
        checked.Error.empty() ? linux_platform::Open(config.Target, RecordInTrace, bridge.get()) : checked.Error;
    if (error.empty() && !config.TracePath.empty()) {
        error = OpenTrace(config.TracePath, config.Target.Mode != linux_platform::PortMode::TraceOnly);
        if (!error.empty()) linux_platform::Close();
    }
    if (!error.empty()) {
        report(RptError, "%s: %s", drv->name, error.c_str());
        return -1;
    }
    auto* state = new (std::nothrow) ModuleState{config, Canvas(config.Foreground, config.Background), {}, true, true,
                                                 config.Contrast, 0, std::move(bridge)};
    if (state == nullptr || drv->store_private_ptr(drv, state) < 0) {
        report(RptError, "%s: cannot keep the module's state", drv->name);
        ClosePortAndTrace();  // before the bridge ends with the state
        delete state;
        return -1;
    }

    // Checked before Open too; the driver's own word on the port text is final.
    error = SendSettings(drv, *state);
    if (!error.empty()) {
        report(RptError, "%s: %s", drv->name, error.c_str());
        ClosePortAndTrace();
        drv->store_private_ptr(drv, nullptr);
        delete state;
        return -1;
    }
    Call(drv, LCD_InitOrdinal, [] { LCD_Init(); });
    // The bridge's writer is a thread; LCDd goes into the background before it loads drivers,
    // so the thread lives in the process that stays.
    ReportBridgeNews(drv, *state, "; the picture follows as soon as the board answers");
    report(RptInfo, "%s: %d x %d cells of %d x %d pixels", drv->name, Columns, Rows, CellWidth, CellHeight);
    return 0;
}

void c350lcd_close(LcddDriver* drv) {
    const EndingSignalsHeld held;
    ModuleState* state = StateOf(drv);
    if (state == nullptr) return;
    Call(drv, LCD_CleanUpOrdinal, [] { LCD_CleanUp(); });
    ClosePortAndTrace();
    drv->store_private_ptr(drv, nullptr);
    delete state;
}

int c350lcd_width(LcddDriver*) { return Columns; }
int c350lcd_height(LcddDriver*) { return Rows; }
int c350lcd_cellwidth(LcddDriver*) { return CellWidth; }
int c350lcd_cellheight(LcddDriver*) { return CellHeight; }

void c350lcd_clear(LcddDriver* drv) {
    if (ModuleState* state = StateOf(drv)) state->Picture.Clear();
}

void c350lcd_flush(LcddDriver* drv) {
    const EndingSignalsHeld held;
    ModuleState* state = StateOf(drv);
    if (state == nullptr) return;
    ReportBridgeNews(drv, *state, "");  // at every frame LCDd draws, whether or not the picture changed
    const FrameBuffer shown = state->BacklightOn ? state->Picture.Pixels() : Dimmed(state->Picture.Pixels());
    const std::vector<FrameRect> areas =
        state->WholeFrameDue ? std::vector{FrameRect{0, 0, VisibleWidth - 1, VisibleHeight - 1}}
                             : cells::ChangedAreas(shown, state->Sent, state->Config.Delay, Grid);
    if (areas.empty()) return;
    long pixels = 0;
    for (const FrameRect& area : areas) {
        Call(drv, LCD_SendToGfxMemoryOrdinal,
             [&] { LCD_SendToGfxMemory(shown.data(), area.X1, area.Y1, area.X2, area.Y2, 1); });
        pixels += (area.X2 - area.X1 + 1) * (area.Y2 - area.Y1 + 1);
    }
    report(RptDebug, "%s: flush: %zu areas, %ld pixels", drv->name, areas.size(), pixels);
    state->Sent = shown;
    state->WholeFrameDue = false;
}

void c350lcd_string(LcddDriver* drv, int x, int y, const char* text) {
    if (ModuleState* state = StateOf(drv)) state->Picture.String(x - 1, y - 1, text);
}

void c350lcd_chr(LcddDriver* drv, int x, int y, char c) {
    if (ModuleState* state = StateOf(drv)) state->Picture.Char(x - 1, y - 1, c);
}

void c350lcd_hbar(LcddDriver* drv, int x, int y, int len, int promille, int) {
    if (ModuleState* state = StateOf(drv)) state->Picture.HBar(x - 1, y - 1, len, promille);
}

void c350lcd_vbar(LcddDriver* drv, int x, int y, int len, int promille, int) {
    if (ModuleState* state = StateOf(drv)) state->Picture.VBar(x - 1, y - 1, len, promille);
}

int c350lcd_icon(LcddDriver* drv, int x, int y, int icon) {
    ModuleState* state = StateOf(drv);
    return state != nullptr && state->Picture.DrawIcon(x - 1, y - 1, icon) ? 0 : -1;
}

void c350lcd_num(LcddDriver* drv, int x, int num) {
    if (ModuleState* state = StateOf(drv)) state->Picture.BigNumber(x - 1, num);
}

// State 0: no heartbeat on this screen. Otherwise a heart in the top right cell that beats:
// filled, then open, a second each.
void c350lcd_heartbeat(LcddDriver* drv, int on) {
    ModuleState* state = StateOf(drv);
    if (state == nullptr || on == 0) return;
    const bool filled = (state->Heartbeats++ / HeartbeatFrames) % 2 == 0;
    state->Picture.DrawIcon(Columns - 1, 0, filled ? IconHeartFilled : IconHeartOpen);
}

void c350lcd_set_contrast(LcddDriver* drv, int promille) {
    const EndingSignalsHeld held;
    ModuleState* state = StateOf(drv);
    if (state == nullptr) return;
    state->Contrast = promille < 0 ? 0 : promille > 1000 ? 1000 : promille;
    SendSettings(drv, *state);  // the driver sends the contrast at once
}

int c350lcd_get_contrast(LcddDriver* drv) {
    const ModuleState* state = StateOf(drv);
    return state != nullptr ? state->Contrast : 0;
}

// The panel's backlight is powered with the panel, not from a port line, and the controller
// has no command for it. Off is shown the only way this panel can: every colour at half level.
void c350lcd_backlight(LcddDriver* drv, int on) {
    if (ModuleState* state = StateOf(drv)) state->BacklightOn = on != 0;
}

const char* c350lcd_get_info(LcddDriver*) {
    return "c350lcd: Motorola C236/C250/C350 colour LCD (SSD1770), 98 x 67 pixels as 16 x 8 cells, on a parallel port";
}

}  // extern "C"
