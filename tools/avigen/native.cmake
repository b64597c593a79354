# The generator of the progress window's file-copy animation; its library also goes into
# the unit tests, which check the run-length coder and the file layout.
find_package(PNG REQUIRED)

add_library(avigen_lib STATIC ${CMAKE_CURRENT_LIST_DIR}/rle8.cpp ${CMAKE_CURRENT_LIST_DIR}/avifile.cpp
                              ${CMAKE_CURRENT_LIST_DIR}/frames.cpp)
target_include_directories(avigen_lib PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(avigen_lib PRIVATE ${UPDATER_WARNINGS})

add_executable(avigen ${CMAKE_CURRENT_LIST_DIR}/avigen.cpp)
target_compile_options(avigen PRIVATE ${UPDATER_WARNINGS})
target_link_libraries(avigen PRIVATE avigen_lib PNG::PNG)

target_link_libraries(unit_tests PRIVATE avigen_lib)

# The tool checks what it builds before writing it; --check reads the written file back.
add_test(NAME avigen.write COMMAND avigen ${CMAKE_BINARY_DIR}/avigen_test.avi)
add_test(NAME avigen.check COMMAND avigen --check ${CMAKE_BINARY_DIR}/avigen_test.avi)
set_tests_properties(avigen.write PROPERTIES FIXTURES_SETUP avigen_file)
set_tests_properties(avigen.check PROPERTIES FIXTURES_REQUIRED avigen_file)
