# The release zip, dist/c350lcd-<version>.zip after `make package`: the driver, the user guide
# (Markdown and HTML) with its pictures, the licence, and for real machines the monitor and
# c350panel.exe, and for PCs with no parallel port the bridge DLL and the board's firmware (HEX).
# scripts/package stages and zips it; what goes in is what the guide promises
# under "What is in the zip", which a test holds together. Built with everything else, so that
# the test checks the zip of the very DLL the other tests ran. (The LCDd module's Debian package
# is made in the native tree: tools/lcdd.)
set(RELEASE_NAME c350lcd-${PROJECT_VERSION})
# The 64-bit files come from the 64-bit tree, built before this one (make win32 builds it first).
set(C350_WIN64_BUILD ${CMAKE_BINARY_DIR}/../win64 CACHE PATH "the 64-bit Windows tree, for the zip's 64-bit files")
set(win64_files ${C350_WIN64_BUILD}/c350smartie.dll ${C350_WIN64_BUILD}/monitor/DLPORTIO.dll
                ${C350_WIN64_BUILD}/bridge_dll/DLPORTIO.dll)
set(RELEASE_ZIP ${CMAKE_BINARY_DIR}/dist/${RELEASE_NAME}.zip)
add_custom_command(OUTPUT ${RELEASE_ZIP}
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/package ${RELEASE_ZIP} ${RELEASE_NAME}
          $<TARGET_FILE:c350lcd> $<TARGET_FILE:dlportio_monitor> $<TARGET_FILE:c350panel>
          $<TARGET_FILE:dlportio_bridge> $<TARGET_FILE:c350smartie> ${win64_files} ${C350_FIRMWARE_HEXES}
  DEPENDS c350lcd dlportio_monitor c350panel dlportio_bridge c350bridge_firmware c350smartie ${win64_files}
          scripts/package LICENSE.txt
          docs/user-guide.md docs/byte-on-the-wire.svg docs/decoded-wire.svg docs/smartie-screen.png
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
add_custom_target(release_zip ALL DEPENDS ${RELEASE_ZIP})
add_test(NAME release_zip_contents
  COMMAND ${CMAKE_SOURCE_DIR}/tests/win32/check_release_zip.sh ${RELEASE_ZIP} ${RELEASE_NAME}
          ${CMAKE_SOURCE_DIR}/docs/user-guide.md $<TARGET_FILE:c350lcd>)
# Every program in it loads on Windows XP SP3: its imports against a reviewed list.
add_test(NAME release_zip_imports
  COMMAND ${CMAKE_SOURCE_DIR}/tests/win32/check_xp_imports.sh ${RELEASE_ZIP}
          ${CMAKE_SOURCE_DIR}/tests/win32/xp_imports)
