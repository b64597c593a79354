# Runs the Windows check program of the RCT loader and Image surfaces under Wine, in a
# prefix of its own inside the build folder (made on first run; needs no display).
find_program(WINE_PROGRAM wine)
if(WINE_PROGRAM)
  add_test(NAME wine.rct_win_check
           COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-rct WINEARCH=win32
                   WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d"
                   ${WINE_PROGRAM} ${WIN32_BUILD_DIR}/rct_win_check.exe
                   Z:${CMAKE_SOURCE_DIR}/demo/package/insttscr.rct)
  set_tests_properties(wine.rct_win_check PROPERTIES TIMEOUT 300)
endif()
