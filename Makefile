# make demo     the main command: the real DLL drives a virtual panel; pictures in out/
# make demo-bridge  the same scene through the bridge DLL to the bridge board's real firmware in a
#               simulator; the pictures its pins give in out/bridge/
# make          builds the native tree (unit tests, tools), the 64-bit Windows tree (the LCD Smartie
#               plugin's 64-bit build and port libraries) and the 32-bit Windows tree (the DLL)
# make test     builds both and runs every test: native, under Wine, and a short fuzzing run
# make docs     redraws docs/contact-sheet.png, byte-on-the-wire.svg, decoded-wire.svg, monitor.png and
#               smartie-screen.png (the LCD Smartie session's last screen) from the demo
# make bench    the driver's and the monitor's instructions per port access (counted by valgrind,
#               the only budgets on the driver's and the monitor's cost; their times are figures),
#               the LCDd module's port writes per flush, c350panel's read speed and memory, a trace
#               flush's cost, the real DLL's time per port write under Wine, the monitor's per
#               access, the bridge firmware's cycles per byte, the bridge's host side (bytes,
#               frames per second and CPU per full frame), a hung bridge board's time to the picture
#               again, the LCD Smartie plugin's port writes for one changed character, a full screen, a
#               ticking clock and its refresh, and how long each of its functions holds LCD Smartie
#               (parallel port, bridge), and the bridge on the
#               simulated board: the longest call and the panel's longest lag from a Windows host
#               sending whole frames back to back and under LCDd with lcdproc's screens
# make soak     the long sessions (CTest label soak): LCDd with lcdproc's screens for ten minutes
#               through the simulated board, and the board through long idles; CI runs it after make test
# make fuzz     fuzzes the driver until stopped
# make package  the release zip and the LCDd module's .deb under dist/, named with the version
BUILD := $(CURDIR)/build
MAKEFLAGS += --no-print-directory
# What scripts/bootstrap installs, by purpose: each target its own (a target's value reaches the
# bootstrap it depends on). `make` builds the native tree, the tests' tree.
NEEDS := build test
demo: NEEDS := build
demo-bridge: NEEDS := build test
docs: NEEDS := build test
test: NEEDS := build test package
soak: NEEDS := build test
package: NEEDS := build package

.PHONY: all demo demo-bridge docs test soak bench fuzz package bootstrap native win32 win64

# Configures a tree from its preset (CMakePresets.json). A tree another generator made (Make's,
# before every tree was Ninja's) is configured afresh: CMake refuses to switch generators in place.
configure = grep -qs '^CMAKE_GENERATOR:INTERNAL=Ninja$$' $(BUILD)/$(1)/CMakeCache.txt || \
	rm -rf $(BUILD)/$(1)/CMakeCache.txt $(BUILD)/$(1)/CMakeFiles; cmake --preset $(1) >/dev/null

all: native win32

bootstrap:
	@scripts/bootstrap --build $(BUILD) $(NEEDS)

native: bootstrap
	@$(call configure,native)
	@cmake --build $(BUILD)/native -j2

# The release zip (built with the 32-bit tree) carries the 64-bit tree's files: that tree first.
win32: bootstrap win64
	@$(call configure,win32)
	@cmake --build $(BUILD)/win32 -j2

win64: bootstrap
	@$(call configure,win64)
	@cmake --build $(BUILD)/win64 -j2

# Only what the demo needs: the DLL, the stand-in and the demo host; the virtual panel, built
# with the system's compiler in a tree of its own (the native tree is the tests', with clang).
demo: bootstrap
	@$(call configure,win32)
	@cmake --build $(BUILD)/win32 -j2 --target demo_host monitor_shot smartie_folders
	@$(call configure,demo)
	@cmake --build $(BUILD)/demo -j2 --target c350panel
	@scripts/demo $(BUILD) $(CURDIR)/out

# The demo's scene through the bridge DLL and the simulated board (the bed needs libsimavr, a
# test package, and is built in the tests' tree).
demo-bridge: bootstrap
	@$(call configure,win32)
	@cmake --build $(BUILD)/win32 -j2 --target bridge_demo_folder demo_host
	@$(call configure,native)
	@cmake --build $(BUILD)/native -j2 --target c350simboard_bed
	@$(call configure,demo)
	@cmake --build $(BUILD)/demo -j2 --target c350panel
	@scripts/demo-bridge $(BUILD) $(CURDIR)/out/bridge

# The pictures the README and the guide show are the demo's own; a test fails when they are stale.
# Its bootstrap comes first, with the tests' packages: the decoded wire is sigrok-cli's reading.
docs: bootstrap demo
	@cp out/contact-sheet.png docs/contact-sheet.png
	@cp out/byte-15.svg docs/byte-on-the-wire.svg
	@cp out/monitor.png docs/monitor.png
	@cp "$$(ls out/smartie/frame-*.png | tail -2 | head -1)" docs/smartie-screen.png
	@$(BUILD)/demo/c350panel out/session.trace --vcd out/session.vcd >/dev/null
	@scripts/draw-decoded-wire out/session.vcd docs/decoded-wire.svg 15 3
	@echo "docs: docs/contact-sheet.png, byte-on-the-wire.svg, decoded-wire.svg, monitor.png and smartie-screen.png redrawn from the demo"

test: all
	@scripts/run-tests $(BUILD)

soak: native
	@ctest --test-dir $(BUILD)/native -L soak -V

# The LCDd module's flushes (natively, counted on fake system calls); the DLL's frame under Wine;
# the monitor's cost natively (its work per access on this processor), then under Wine with its
# window, trace and clock. Where Wine runs inside qemu's emulator, the Wine figure is the
# emulator's, and only the native one is held to the budget.
bench: win32 native
	@$(call configure,bench)
	@cmake --build $(BUILD)/bench -j2 --target lcdd_flush_bench live_bench firmware_bench bridge_bench \
		recovery_bench panel_read_bench trace_flush_bench driver_count_bench c350panel >/dev/null
	@$(BUILD)/bench/driver_count_bench
	@$(BUILD)/bench/lcdd_flush_bench
	@$(BUILD)/bench/firmware_bench
	@$(BUILD)/bench/bridge_bench
	@$(BUILD)/bench/recovery_bench
	@$(BUILD)/bench/panel_read_bench $(BUILD)/bench/c350panel
	@$(BUILD)/bench/trace_flush_bench
	@scripts/wine-run $(BUILD)/win32/frame_bench.exe
	@scripts/wine-run $(BUILD)/win32/smartie/smartie_bench.exe
	@scripts/wine-run $(BUILD)/win32/smartie/bridge/smartie_bench.exe --bridge
	@$(BUILD)/bench/live_bench
	@scripts/with-display scripts/wine-run $(BUILD)/win32/monitor/monitor_bench.exe
	@scripts/bench-bridge-frames $(BUILD) $(BUILD)/native/c350simboard
	@C350_SOAK_SECONDS=30 $(BUILD)/native/lcdd_end_to_end_tests --gtest_filter='*ALongLcdproc*' | \
		sed -n 's/^\([0-9]* s of lcdproc: .*\)/bridge, under LCDd: \1/p; /took longest/,/^\[/{/^[0-9]/s/^/  /p}; /ran at most/s/^c350simboard: /  the bed: /p'

fuzz: native
	@scripts/fuzz $(BUILD)/native

package: win32 native
	@mkdir -p dist
	@cp $(BUILD)/win32/dist/*.zip dist/
	@cd $(BUILD)/native && cpack -G DEB >/dev/null && cp deb/*.deb $(CURDIR)/dist/
	@echo "package: $$(ls dist/*.zip) $$(ls dist/*.deb)"
