# The packer: builds, checks and inspects Updaters, and converts title images.
# Its messages are UTF-8 for the terminal, so its sources keep their literals in UTF-8.
find_package(PNG REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/sources.cmake)
add_library(packtool STATIC ${PACK_SHARED_SOURCES}
  ${CMAKE_SOURCE_DIR}/tools/pack/host_posix.cpp
  ${CMAKE_SOURCE_DIR}/tools/pack/picture_png.cpp)
target_compile_options(packtool PRIVATE ${UPDATER_WARNINGS})
find_package(Threads REQUIRED)
target_link_libraries(packtool PUBLIC updater_core PNG::PNG Threads::Threads)

add_executable(pack ${CMAKE_SOURCE_DIR}/tools/pack/pack.cpp)
target_compile_options(pack PRIVATE ${UPDATER_WARNINGS})
target_link_libraries(pack PRIVATE packtool)
target_link_libraries(unit_tests PRIVATE packtool)
