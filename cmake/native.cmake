# The native build: the portable core over the recording seam, its unit tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the fuzzer and the tools.
set(C350_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_compile_options(${C350_SANITIZERS})
add_link_options(${C350_SANITIZERS})

add_library(c350core STATIC ${C350_CORE_SOURCES} platform/native/recorder.cpp)
c350_product(c350core)
target_link_libraries(c350core PUBLIC c350driverheaders c350trace)

# The tests' shared headers (fixtures, the expected byte sequences).
add_library(c350testheaders INTERFACE)
c350_headers(c350testheaders INTERFACE tests)

c350_add_googletest()
include(GoogleTest)

add_subdirectory(tools/panel)    # the virtual panel: wire decoder, controller model, pictures
add_subdirectory(tools/monitor)  # the monitor's live view of the panel (the monitor itself is a Windows library)
add_subdirectory(tools/picture)  # the start-up picture's packer
add_subdirectory(tools/lcdd)     # the LCDd module, c350lcd.so, and its tests
add_executable(native_tests
  tests/native/driver_fixture.cpp
  tests/native/entry_points_test.cpp
  tests/native/link_test.cpp
  tests/native/settings_test.cpp
  tests/native/power_test.cpp
  tests/native/frame_window_test.cpp
)
c350_strict(native_tests)
target_link_libraries(native_tests PRIVATE c350core c350wire c350testheaders GTest::gtest_main)
gtest_discover_tests(native_tests DISCOVERY_MODE PRE_TEST)

# The driver's output seen through the virtual panel.
add_executable(end_to_end_tests tests/native/driver_fixture.cpp tests/native/startup_on_panel_test.cpp)
c350_strict(end_to_end_tests)
target_compile_definitions(end_to_end_tests PRIVATE C350_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(end_to_end_tests PRIVATE c350core c350panelfiles c350testheaders GTest::gtest_main)
gtest_discover_tests(end_to_end_tests DISCOVERY_MODE PRE_TEST)

# The fuzzer: the core again, built with libFuzzer's coverage, with the wire decoder as judge.
# `make test` runs it briefly; `make fuzz` for as long as one likes.
add_executable(driver_fuzzer tests/fuzz/driver_fuzzer.cpp ${C350_CORE_SOURCES}
                             platform/native/recorder.cpp tools/panel/wire.cpp tools/panel/controller_model.cpp
                             tools/panel/image.cpp trace/trace_format.cpp)
c350_strict(driver_fuzzer)
c350_headers(driver_fuzzer PRIVATE host_interface controller link platform trace tools/panel tools/font)
target_compile_options(driver_fuzzer PRIVATE -fsanitize=fuzzer)
target_link_options(driver_fuzzer PRIVATE -fsanitize=fuzzer)
add_test(NAME driver_fuzzer_short
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz ${CMAKE_BINARY_DIR} 30)
