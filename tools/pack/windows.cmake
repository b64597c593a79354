# The packer as a Windows console program: the same commands, with the Windows file functions
# (wide names), code page 932 and the Windows Imaging Component for PNG.
include(${CMAKE_CURRENT_LIST_DIR}/sources.cmake)
add_executable(pack ${PACK_SHARED_SOURCES}
  ${CMAKE_SOURCE_DIR}/tools/pack/host_win.cpp
  ${CMAKE_SOURCE_DIR}/tools/pack/pack.cpp
  ${CMAKE_SOURCE_DIR}/tools/pack/picture_png_win.cpp)
target_include_directories(pack PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(pack PRIVATE ${UPDATER_WARNINGS})
target_compile_definitions(pack PRIVATE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 WINVER=0x0601)
target_link_libraries(pack PRIVATE updater_core windowscodecs ole32 shlwapi shell32 uuid)
target_link_options(pack PRIVATE ${UPDATER_STATIC_RUNTIME})
