# The 32-bit Windows build: the driver DLL, and (tests/win32) the stand-in port library, the
# Windows test host and the tests that run under Wine.
set(CMAKE_C_STANDARD_LIBRARIES "")
set(CMAKE_CXX_STANDARD_LIBRARIES "")

# The .def file, generated from the one export table: undecorated name = stdcall symbol, ordinal.
file(STRINGS host_interface/exports.inc export_lines REGEX "^C350_EXPORT")
set(def_text "LIBRARY c350lcd.dll\nEXPORTS\n")
foreach(line IN LISTS export_lines)
  string(REGEX MATCH "C350_EXPORT\\(([A-Za-z_]+), *([0-9]+), *([0-9]+)\\)" matched "${line}")
  math(EXPR bytes "${CMAKE_MATCH_3} * 4")
  string(APPEND def_text "  ${CMAKE_MATCH_1} = ${CMAKE_MATCH_1}@${bytes} @${CMAKE_MATCH_2}\n")
endforeach()
file(CONFIGURE OUTPUT c350lcd.def CONTENT "${def_text}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS host_interface/exports.inc)

# DLPORTIO.DLL's import library, from our own description of the library.
set(DLPORTIO_DEF ${CMAKE_SOURCE_DIR}/platform/win32/dlportio.def)
set(DLPORTIO_IMPORT ${CMAKE_BINARY_DIR}/lib/libdlportio.a)
add_custom_command(OUTPUT ${DLPORTIO_IMPORT}
  COMMAND ${CMAKE_DLLTOOL} --kill-at -d ${DLPORTIO_DEF} -l ${DLPORTIO_IMPORT}
  DEPENDS ${DLPORTIO_DEF})
add_custom_target(dlportio_import DEPENDS ${DLPORTIO_IMPORT})

configure_file(platform/win32/version.rc.in version.rc @ONLY)

# The driver: freestanding. No C runtime, no libstdc++, no exceptions or RTTI, its own entry
# point; compiler helpers come statically from libgcc.
add_library(c350lcd SHARED
  ${C350_CORE_SOURCES}
  platform/win32/bit_guard.S
  platform/win32/dll_main.cpp
  platform/win32/freestanding.cpp
  platform/win32/platform_win32.cpp
  ${CMAKE_BINARY_DIR}/c350lcd.def
  ${CMAKE_BINARY_DIR}/version.rc
)
set_target_properties(c350lcd PROPERTIES PREFIX "" OUTPUT_NAME c350lcd)
c350_product(c350lcd)
target_link_libraries(c350lcd PRIVATE c350driverheaders)  # and nothing from tools/ or trace/
target_compile_options(c350lcd PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:-O2 -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
                            -fno-threadsafe-statics -fno-stack-protector>)
target_link_options(c350lcd PRIVATE
  -nostdlib -s -Wl,--entry,_DllMain@12 -Wl,--no-insert-timestamp)
target_link_libraries(c350lcd PRIVATE ${DLPORTIO_IMPORT} kernel32 gcc)
add_dependencies(c350lcd dlportio_import)

# What the host's loader sees: exactly the thirteen exports, and nothing imported beyond
# DLPORTIO.DLL's two functions and KERNEL32.dll.
add_test(NAME dll_exports_and_imports
  COMMAND ${CMAKE_SOURCE_DIR}/tests/win32/check_dll_tables.sh $<TARGET_FILE:c350lcd>
          ${CMAKE_SOURCE_DIR}/host_interface/exports.inc)

# ---- The Windows test bed: everything below runs under Wine through scripts/wine-run. ----

# Our builds of the port library: its two functions exported, stdcall and undecorated, from
# the same description the driver imports them by; no MinGW runtime DLL beside them.
function(c350_port_library target source output_name)
  add_library(${target} SHARED ${source} ${DLPORTIO_DEF})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${output_name})
  c350_strict(${target})
  c350_headers(${target} PRIVATE tools/dlportio)
  target_link_libraries(${target} PRIVATE c350trace)
  target_link_options(${target} PRIVATE -static -Wl,--kill-at)
endfunction()

# The stand-in: records, injects real faults, writes traces.
c350_port_library(dlportio_standin tools/dlportio/standin.cpp DLPORTIO)

# A fixture DLL whose functions break the calling convention, for the test host's own tests.
add_library(convention_breakers SHARED
  tests/win32/fixtures/convention_breakers.S tests/win32/fixtures/convention_breakers.def)
set_target_properties(convention_breakers PROPERTIES PREFIX "")
target_link_options(convention_breakers PRIVATE -static)

# What our Windows host programs share: the stand-in's controls, import redirection.
add_library(c350hostsupport STATIC tools/host/host_support.cpp)
c350_strict(c350hostsupport)
c350_headers(c350hostsupport PUBLIC tools/host tools/dlportio)
target_link_libraries(c350hostsupport PUBLIC c350driverheaders c350trace)
add_dependencies(c350hostsupport c350lcd dlportio_standin)

# The virtual panel: its core for the end-to-end tests, and c350panel.exe for the release.
add_subdirectory(tools/panel)

c350_add_googletest()
add_library(c350host STATIC tests/win32/harness.cpp tests/win32/call_thunk.S)
c350_strict(c350host)
c350_headers(c350host PUBLIC tests)
target_link_libraries(c350host PUBLIC c350hostsupport c350wire GTest::gtest)

# Windows test programs link statically: they need no MinGW runtime DLL beside them.
function(c350_windows_program name)
  add_executable(${name} ${ARGN})
  c350_strict(${name})
  target_link_libraries(${name} PRIVATE c350host GTest::gtest_main)
  target_link_options(${name} PRIVATE -static)
endfunction()
function(c350_windows_test name)
  c350_windows_program(${name} ${ARGN})
  add_test(NAME ${name} COMMAND ${name})
endfunction()

c350_windows_program(driver_host_tests
  tests/win32/driver_host_test.cpp
  tests/win32/frame_host_test.cpp
  tests/win32/harness_self_test.cpp
  tests/win32/power_host_test.cpp
  tests/win32/session_host_test.cpp
)
add_dependencies(driver_host_tests convention_breakers)
target_link_libraries(driver_host_tests PRIVATE c350panelcore c350scene)
# One process per group of tests, so that a lost process names its group and takes no other
# with it, and so that CTest runs the groups side by side. The last entry runs whatever the
# named groups leave out, so no test is ever left unrun.
set(host_test_groups SessionHostTest PowerHostTest HarnessSelfTest FrameHostTest DriverHostTest)
set(other_groups "")
foreach(group IN LISTS host_test_groups)
  add_test(NAME driver_host_tests.${group} COMMAND driver_host_tests --gtest_filter=${group}.*)
  string(APPEND other_groups ":${group}.*")
endforeach()
string(SUBSTRING "${other_groups}" 1 -1 other_groups)
add_test(NAME driver_host_tests.others COMMAND driver_host_tests --gtest_filter=-${other_groups})

# `make bench`: the real DLL's cost per port write, against a direct-call baseline.
add_executable(frame_bench tools/bench/frame_bench.cpp)
c350_strict(frame_bench)
target_link_libraries(frame_bench PRIVATE c350hostsupport)
c350_headers(frame_bench PRIVATE tools/bench)
target_link_options(frame_bench PRIVATE -static)

# The monitor port library (tools/monitor), tested in a folder of its own: it as DLPORTIO.DLL,
# the stand-in as the "real" library it forwards to, the driver, and the test programs. Its
# window needs an X display: scripts/with-display gives the test one.
set(MONITOR_DIR ${CMAKE_BINARY_DIR}/monitor)
add_subdirectory(tools/monitor)
c350_port_library(dlportio_real_standin tools/dlportio/standin.cpp dlportio_real)
set_target_properties(dlportio_real_standin PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${MONITOR_DIR} ARCHIVE_OUTPUT_DIRECTORY ${MONITOR_DIR}/lib)
c350_windows_program(monitor_host_tests tests/win32/monitor_host_test.cpp)
target_link_libraries(monitor_host_tests PRIVATE c350live user32 gdi32)
c350_windows_program(killed_host tests/win32/killed_host.cpp)
set_target_properties(monitor_host_tests killed_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${MONITOR_DIR})
add_dependencies(monitor_host_tests dlportio_monitor dlportio_real_standin killed_host)
add_custom_command(TARGET monitor_host_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:c350lcd> ${MONITOR_DIR}/)
# `make bench`: the monitor's cost per access.
add_executable(monitor_bench tools/bench/monitor_bench.cpp)
c350_strict(monitor_bench)
target_link_libraries(monitor_bench PRIVATE c350hostsupport)
c350_headers(monitor_bench PRIVATE tools/bench)
target_link_options(monitor_bench PRIVATE -static)
set_target_properties(monitor_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${MONITOR_DIR})
add_dependencies(monitor_bench monitor_host_tests)
add_test(NAME monitor_host_tests
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-display ${CMAKE_SOURCE_DIR}/scripts/wine-run
          $<TARGET_FILE:monitor_host_tests>)

# `make demo`: a host session against the real DLL, recorded for the virtual panel.
add_library(c350scene STATIC tools/demo/scene.cpp)
c350_strict(c350scene)
c350_headers(c350scene PUBLIC tools/demo)
target_link_libraries(c350scene PUBLIC c350font c350driverheaders)
add_executable(demo_host tools/demo/demo_host.cpp)
c350_strict(demo_host)
target_link_libraries(demo_host PRIVATE c350scene c350hostsupport)
target_link_options(demo_host PRIVATE -static)

# `make demo`'s picture of the monitor's window showing the scene's last frame.
add_executable(monitor_shot tools/demo/monitor_shot.cpp)
c350_strict(monitor_shot)
target_link_libraries(monitor_shot PRIVATE c350scene c350hostsupport c350paneltool c350live user32 gdi32)
target_link_options(monitor_shot PRIVATE -static)
set_target_properties(monitor_shot PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${MONITOR_DIR})
add_dependencies(monitor_shot monitor_host_tests)

# The wire read back by code written elsewhere: a host session with the settings the demo does not
# use (another port, a delay count, the upper lines), recorded on the real DLL, as a VCD file
# decoded by sigrok's own SPI decoder, byte for byte against the virtual panel's decoding.
add_executable(wire_session_host tests/win32/wire_session_host.cpp)
c350_strict(wire_session_host)
target_link_libraries(wire_session_host PRIVATE c350scene c350hostsupport)
target_link_options(wire_session_host PRIVATE -static)

# The release zip, named with the project version. Built with everything else, so that the
# test below checks the zip of the very DLL the other tests ran; `make package` copies it to dist/.
set(RELEASE_NAME c350lcd-${PROJECT_VERSION})
set(RELEASE_ZIP ${CMAKE_BINARY_DIR}/dist/${RELEASE_NAME}.zip)
add_custom_command(OUTPUT ${RELEASE_ZIP}
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/package ${RELEASE_ZIP} ${RELEASE_NAME}
          $<TARGET_FILE:c350lcd> $<TARGET_FILE:dlportio_monitor> $<TARGET_FILE:c350panel>
  DEPENDS c350lcd dlportio_monitor c350panel scripts/package LICENSE.txt
          docs/user-guide.md docs/byte-on-the-wire.svg docs/decoded-wire.svg
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
add_custom_target(release_zip ALL DEPENDS ${RELEASE_ZIP})
add_test(NAME release_zip_contents
  COMMAND ${CMAKE_SOURCE_DIR}/tests/win32/check_release_zip.sh ${RELEASE_ZIP} ${RELEASE_NAME}
          ${CMAKE_SOURCE_DIR}/docs/user-guide.md $<TARGET_FILE:c350lcd>)

# Both builds of the virtual panel on the demo session, and the docs' pictures drawn from it.
set(C350_NATIVE_BUILD ${CMAKE_BINARY_DIR}/../native CACHE PATH "the native build tree, for its c350panel")
add_test(NAME demo_outputs
  COMMAND ${CMAKE_SOURCE_DIR}/tests/win32/check_demo_outputs.sh $<TARGET_FILE:demo_host>
          $<TARGET_FILE:c350panel> ${C350_NATIVE_BUILD}/c350panel ${CMAKE_SOURCE_DIR})
add_test(NAME wire_read_by_sigrok
  COMMAND ${CMAKE_SOURCE_DIR}/tests/win32/check_wire_with_sigrok.sh $<TARGET_FILE:wire_session_host>
          ${C350_NATIVE_BUILD}/c350panel ${CMAKE_SOURCE_DIR})
