# resdump: prints an executable's dialog templates for the tests.
add_executable(resdump ${CMAKE_SOURCE_DIR}/tests/resdump/resdump.cpp)
target_compile_options(resdump PRIVATE ${UPDATER_WARNINGS} -municode)
target_link_options(resdump PRIVATE ${UPDATER_STATIC_RUNTIME} -municode)
target_link_libraries(resdump PRIVATE kernel32 user32)
target_include_directories(resdump PRIVATE ${CMAKE_SOURCE_DIR})
