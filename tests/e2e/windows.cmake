# Programs that the tests under Wine use as fixtures: the probe through which the rig checks itself.
add_executable(probe WIN32 ${CMAKE_CURRENT_LIST_DIR}/fixtures/probe.cpp
                           ${CMAKE_CURRENT_LIST_DIR}/fixtures/probe.rc)
target_include_directories(probe PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fixtures)
target_compile_options(probe PRIVATE ${UPDATER_WARNINGS} ${UPDATER_CHARSET})
target_compile_definitions(probe PRIVATE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 WINVER=0x0601)
target_link_options(probe PRIVATE ${UPDATER_STATIC_RUNTIME} -mwindows)
target_link_libraries(probe PRIVATE user32 gdi32)

# Holds a file open without sharing, as another program would, for the files-in-use tests.
add_executable(holder ${CMAKE_CURRENT_LIST_DIR}/fixtures/holder.cpp)
target_compile_options(holder PRIVATE ${UPDATER_WARNINGS} -municode)
target_compile_definitions(holder PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 WINVER=0x0601)
target_link_options(holder PRIVATE ${UPDATER_STATIC_RUNTIME} -municode -mwindows)
target_link_libraries(holder PRIVATE user32)
