# The driver, built once per tree: in the Windows tree the product, c350lcd.dll; natively the
# same portable core over a recording port (platform/native), for the unit tests and the tools.

# The portable driver: everything above the platform seam.
set(C350_CORE_SOURCES
  link/link.cpp
  controller/contrast.cpp
  controller/frame_window.cpp
  controller/power.cpp
  controller/sequence.cpp
  controller/startup_picture.cpp
  host_interface/driver_settings.cpp
  host_interface/entry_points.cpp
  host_interface/port_text.cpp
)
list(TRANSFORM C350_CORE_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)

# The driver's own headers, for the driver and for the programs that host or watch it.
add_library(c350driverheaders INTERFACE)
c350_headers(c350driverheaders INTERFACE host_interface controller link platform)

if(NOT WIN32)
  add_library(c350core STATIC ${C350_CORE_SOURCES} platform/native/recorder.cpp)
  c350_product(c350core)
  target_link_libraries(c350core PUBLIC c350driverheaders c350trace)
  return()
endif()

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

# DLPORTIO.DLL's import library, from our own description of the library. 64-bit Windows
# decorates no stdcall name: there the description is the same without the argument sizes.
set(DLPORTIO_DEF ${CMAKE_SOURCE_DIR}/platform/win32/dlportio.def)
if(C350_WIN64)
  file(READ ${DLPORTIO_DEF} def_text)
  string(REGEX REPLACE "@[0-9]+" "" def_text "${def_text}")
  file(CONFIGURE OUTPUT dlportio64.def CONTENT "${def_text}")
  set(DLPORTIO_DEF ${CMAKE_BINARY_DIR}/dlportio64.def)
endif()
set(DLPORTIO_IMPORT ${CMAKE_BINARY_DIR}/lib/libdlportio.a)
add_custom_command(OUTPUT ${DLPORTIO_IMPORT}
  COMMAND ${CMAKE_DLLTOOL} --kill-at -d ${DLPORTIO_DEF} -l ${DLPORTIO_IMPORT}
  DEPENDS ${DLPORTIO_DEF})
add_custom_target(dlportio_import DEPENDS ${DLPORTIO_IMPORT})
if(C350_WIN64)
  return()
endif()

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
