# Programs that the tests under Wine use as fixtures: the probe through which the rig checks itself.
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
