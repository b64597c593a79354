# Windows side: the Updater itself and the small Windows programs that the tests use.
enable_language(RC)
# Only what the program asks for: no default import libraries.
set(CMAKE_C_STANDARD_LIBRARIES "")
set(CMAKE_CXX_STANDARD_LIBRARIES "")
find_library(ZLIB_STATIC NAMES libz.a REQUIRED)
target_link_libraries(updater_core PUBLIC ${ZLIB_STATIC})

# Only DLLs that Windows always takes from its system folder are imported; the others
# (comctl32, winmm) are loaded from the system folder at run time.
set(UPDATER_SYSTEM_LIBS user32 gdi32 advapi32 shell32 ole32 uuid ntdll)
set(UPDATER_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)

add_executable(updater WIN32 ${WIN_SOURCES} ${CMAKE_SOURCE_DIR}/res/updater.rc)
target_include_directories(updater PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/res ${UPDATER_GENERATED_DIR})
target_compile_options(updater PRIVATE ${UPDATER_WARNINGS} ${UPDATER_CHARSET})
target_compile_definitions(updater PRIVATE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 WINVER=0x0601)
target_link_libraries(updater PRIVATE updater_core ${UPDATER_SYSTEM_LIBS})
target_link_options(updater PRIVATE ${UPDATER_STATIC_RUNTIME} -mwindows)
set_source_files_properties(${CMAKE_SOURCE_DIR}/res/updater.rc PROPERTIES
  OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/res/updater.manifest;${UPDATER_GENERATED_DIR}/AVI_FILECOPY.avi")

file(GLOB WIN_TOOL_CMAKE CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/*/windows.cmake
                                           ${CMAKE_SOURCE_DIR}/tests/*/windows.cmake
                                           ${CMAKE_SOURCE_DIR}/demo/*/windows.cmake)
foreach(f ${WIN_TOOL_CMAKE})
  include(${f})
endforeach()
