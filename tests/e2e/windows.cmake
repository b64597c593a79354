# Programs that the tests under Wine use as fixtures. The probe, through which the rig checks itself:
add_executable(probe WIN32 ${CMAKE_CURRENT_LIST_DIR}/fixtures/probe.cpp
                           ${CMAKE_CURRENT_LIST_DIR}/fixtures/probe.rc)
target_include_directories(probe PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fixtures)
target_compile_options(probe PRIVATE ${UPDATER_WARNINGS} ${UPDATER_CHARSET})
target_compile_definitions(probe PRIVATE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 WINVER=0x0601)
target_link_options(probe PRIVATE ${UPDATER_STATIC_RUNTIME} -mwindows)
target_link_libraries(probe PRIVATE user32 gdi32)

# A DLL that the tests plant beside a program as winmm.dll (built under another name, so that
# it never lies beside the programs of this build), and a plain program that loads winmm.dll by
# its bare name, to show that the planting works.
add_library(planted_winmm SHARED ${CMAKE_CURRENT_LIST_DIR}/fixtures/planted_winmm.cpp)
set_target_properties(planted_winmm PROPERTIES PREFIX "")
target_compile_options(planted_winmm PRIVATE ${UPDATER_WARNINGS})
target_link_options(planted_winmm PRIVATE ${UPDATER_STATIC_RUNTIME})
target_link_libraries(planted_winmm PRIVATE kernel32)
add_executable(loadwinmm ${CMAKE_CURRENT_LIST_DIR}/fixtures/loadwinmm.cpp)
target_compile_options(loadwinmm PRIVATE ${UPDATER_WARNINGS})
target_link_options(loadwinmm PRIVATE ${UPDATER_STATIC_RUNTIME})
target_link_libraries(loadwinmm PRIVATE kernel32)

# A stand-in for the programs that the Updater starts: it notes its command line and folder.
add_executable(marker WIN32 ${CMAKE_CURRENT_LIST_DIR}/fixtures/marker.cpp)
target_compile_options(marker PRIVATE ${UPDATER_WARNINGS})
target_link_options(marker PRIVATE ${UPDATER_STATIC_RUNTIME} -mwindows)

# The dialogs of the update run, built from the Updater's own sources and templates, opened one
# at a time over a stand-in Main window. Only the files the dialogs need, so that nothing of the
# update run itself is linked in.
add_executable(dialog_harness WIN32 ${CMAKE_CURRENT_LIST_DIR}/fixtures/dialog_harness.cpp
               ${CMAKE_SOURCE_DIR}/ui/dialogs_win.cpp ${CMAKE_SOURCE_DIR}/ui/progress_win.cpp
               ${CMAKE_SOURCE_DIR}/ui/center_win.cpp ${CMAKE_SOURCE_DIR}/base/appstate_win.cpp
               ${CMAKE_SOURCE_DIR}/base/syslib_win.cpp ${CMAKE_SOURCE_DIR}/base/widetext_win.cpp
               ${CMAKE_SOURCE_DIR}/res/updater.rc)
target_include_directories(dialog_harness PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/res
                                                  ${UPDATER_GENERATED_DIR})
target_compile_options(dialog_harness PRIVATE ${UPDATER_WARNINGS} ${UPDATER_CHARSET})
target_compile_definitions(dialog_harness PRIVATE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601
                                                  WINVER=0x0601)
target_link_libraries(dialog_harness PRIVATE updater_core ${UPDATER_SYSTEM_LIBS})
target_link_options(dialog_harness PRIVATE ${UPDATER_STATIC_RUNTIME} -mwindows)

# Holds a file open without sharing, as another program would, for the files-in-use tests.
add_executable(holder ${CMAKE_CURRENT_LIST_DIR}/fixtures/holder.cpp)
target_compile_options(holder PRIVATE ${UPDATER_WARNINGS} -municode)
target_compile_definitions(holder PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 WINVER=0x0601)
target_link_options(holder PRIVATE ${UPDATER_STATIC_RUNTIME} -municode -mwindows)
target_link_libraries(holder PRIVATE user32)

# Makes files from names given as bytes through the ANSI functions: the names a plain program of
# the system's code page gets, beside which the Updater's are compared.
add_executable(ansinames ${CMAKE_CURRENT_LIST_DIR}/fixtures/ansinames.cpp)
target_compile_options(ansinames PRIVATE ${UPDATER_WARNINGS} -municode)
target_compile_definitions(ansinames PRIVATE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 WINVER=0x0601)
target_link_options(ansinames PRIVATE ${UPDATER_STATIC_RUNTIME} -municode)

# Prints the Work folder's security descriptor as the Updater builds it, under the Updater's
# manifest: Wine keeps no descriptor on disk to read back.
add_executable(wfsecurity ${CMAKE_CURRENT_LIST_DIR}/fixtures/wfsecurity.cpp
               ${CMAKE_SOURCE_DIR}/base/workfolder_security_win.cpp
               ${CMAKE_CURRENT_LIST_DIR}/fixtures/wfsecurity.rc)
target_include_directories(wfsecurity PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/res)
target_compile_options(wfsecurity PRIVATE ${UPDATER_WARNINGS} -municode)
target_compile_definitions(wfsecurity PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 WINVER=0x0601)
target_link_options(wfsecurity PRIVATE ${UPDATER_STATIC_RUNTIME} -municode)
target_link_libraries(wfsecurity PRIVATE advapi32)
