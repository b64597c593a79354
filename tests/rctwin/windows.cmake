# Check program for LoadRctImage and the Image surfaces on real DIB sections, run under Wine.
add_executable(rct_win_check
  ${CMAKE_SOURCE_DIR}/tests/rctwin/rct_win_check.cpp
  ${CMAKE_SOURCE_DIR}/ui/surface_win.cpp
  ${CMAKE_SOURCE_DIR}/ui/rct_win.cpp)
target_include_directories(rct_win_check PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(rct_win_check PRIVATE ${UPDATER_WARNINGS} ${UPDATER_CHARSET})
target_compile_definitions(rct_win_check PRIVATE WIN32_LEAN_AND_MEAN)
target_link_libraries(rct_win_check PRIVATE updater_core gdi32)
target_link_options(rct_win_check PRIVATE ${UPDATER_STATIC_RUNTIME})
