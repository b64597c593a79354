# The packer as a Windows console program: the same commands, with the Windows file functions
# (wide names), code page 932 and the Windows Imaging Component for PNG.
add_executable(pack
  ${CMAKE_SOURCE_DIR}/tools/pack/build.cpp
  ${CMAKE_SOURCE_DIR}/tools/pack/demo_title.cpp
  ${CMAKE_SOURCE_DIR}/tools/pack/host_win.cpp
  ${CMAKE_SOURCE_DIR}/tools/pack/inspect.cpp
  ${CMAKE_SOURCE_DIR}/tools/pack/lint.cpp
  ${CMAKE_SOURCE_DIR}/tools/pack/pack.cpp
  ${CMAKE_SOURCE_DIR}/tools/pack/packtree.cpp
  ${CMAKE_SOURCE_DIR}/tools/pack/picture_png_win.cpp
  ${CMAKE_SOURCE_DIR}/tools/pack/titleimage.cpp)
target_include_directories(pack PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(pack PRIVATE ${UPDATER_WARNINGS})
target_compile_definitions(pack PRIVATE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 WINVER=0x0601)
target_link_libraries(pack PRIVATE updater_core windowscodecs ole32 shlwapi shell32 uuid)
target_link_options(pack PRIVATE ${UPDATER_STATIC_RUNTIME})
