# The packer: builds, checks and inspects Updaters, and converts title images.
# Its messages are UTF-8 for the terminal, so its sources keep their literals in UTF-8.
find_package(PNG REQUIRED)
add_library(packtool STATIC
  ${CMAKE_SOURCE_DIR}/tools/pack/build.cpp
  ${CMAKE_SOURCE_DIR}/tools/pack/demo_title.cpp
  ${CMAKE_SOURCE_DIR}/tools/pack/host_posix.cpp
  ${CMAKE_SOURCE_DIR}/tools/pack/inspect.cpp
  ${CMAKE_SOURCE_DIR}/tools/pack/lint.cpp
  ${CMAKE_SOURCE_DIR}/tools/pack/packtree.cpp
  ${CMAKE_SOURCE_DIR}/tools/pack/picture_png.cpp
  ${CMAKE_SOURCE_DIR}/tools/pack/titleimage.cpp)
target_compile_options(packtool PRIVATE ${UPDATER_WARNINGS})
find_package(Threads REQUIRED)
target_link_libraries(packtool PUBLIC updater_core PNG::PNG Threads::Threads)

add_executable(pack ${CMAKE_SOURCE_DIR}/tools/pack/pack.cpp)
target_compile_options(pack PRIVATE ${UPDATER_WARNINGS})
target_link_libraries(pack PRIVATE packtool)
target_link_libraries(unit_tests PRIVATE packtool)
