# Native side: the platform-free core, its unit tests, the tools, and the Windows sub-build
# whose programs the tests under Wine run.
find_package(ZLIB REQUIRED)
target_link_libraries(updater_core PUBLIC ZLIB::ZLIB)

enable_testing()
include(GoogleTest)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

file(GLOB UNIT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*_test.cpp)
# memfs.cpp: the in-memory file system that the tests of the update core run on.
add_executable(unit_tests ${UNIT_TEST_SOURCES} ${CMAKE_SOURCE_DIR}/tests/unit/memfs.cpp)
target_compile_options(unit_tests PRIVATE ${UPDATER_WARNINGS} ${UPDATER_CHARSET})
target_link_libraries(unit_tests PRIVATE updater_core GTest::gtest_main)
gtest_discover_tests(unit_tests TEST_PREFIX "unit." WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/unit)

# Where the Windows sub-build puts its programs, for the tests that run them.
set(WIN32_BUILD_DIR ${CMAKE_BINARY_DIR}/win32)

file(GLOB NATIVE_TOOL_CMAKE CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/*/native.cmake
                                              ${CMAKE_SOURCE_DIR}/tests/*/native.cmake)
foreach(f ${NATIVE_TOOL_CMAKE})
  include(${f})
endforeach()

# Resources made by our own generators, embedded by the Windows build.
set(GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
add_custom_command(OUTPUT ${GENERATED_DIR}/AVI_FILECOPY.avi
  COMMAND ${CMAKE_COMMAND} -E make_directory ${GENERATED_DIR}
  COMMAND avigen ${GENERATED_DIR}/AVI_FILECOPY.avi
  DEPENDS avigen)
add_custom_target(generated_resources DEPENDS ${GENERATED_DIR}/AVI_FILECOPY.avi)

include(ExternalProject)
ExternalProject_Add(win32
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${WIN32_BUILD_DIR}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-i686.cmake
             -DCMAKE_BUILD_TYPE=MinSizeRel
             -DUPDATER_WERROR=${UPDATER_WERROR}
             -DUPDATER_GENERATED_DIR=${GENERATED_DIR}
  DEPENDS generated_resources
  INSTALL_COMMAND ""
  BUILD_ALWAYS 1
  USES_TERMINAL_BUILD 1)

