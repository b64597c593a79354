# The packer: builds Updaters from a stub and a folder of files.
add_library(packtree STATIC ${CMAKE_SOURCE_DIR}/tools/pack/packtree.cpp)
target_compile_options(packtree PRIVATE ${UPDATER_WARNINGS})
target_link_libraries(packtree PUBLIC updater_core)

add_executable(pack ${CMAKE_SOURCE_DIR}/tools/pack/pack.cpp)
target_compile_options(pack PRIVATE ${UPDATER_WARNINGS})
target_link_libraries(pack PRIVATE packtree)
target_link_libraries(unit_tests PRIVATE packtree)
