# Out-of-memory paths of the configuration: a test program with its own AllocBlock, which
# fails on request, so the core's allocator is replaced here only. Built with the address
# sanitizer, whose leak check at exit catches a block left behind by a dropped entry.
add_executable(alloc_failure_tests ${CMAKE_CURRENT_LIST_DIR}/config_alloc_failure_test.cpp)
target_compile_options(alloc_failure_tests PRIVATE ${UPDATER_WARNINGS} ${UPDATER_CHARSET}
                                                   -fsanitize=address)
target_link_options(alloc_failure_tests PRIVATE -fsanitize=address)
target_link_libraries(alloc_failure_tests PRIVATE updater_core GTest::gtest_main)
gtest_discover_tests(alloc_failure_tests TEST_PREFIX "alloc_failure.")
