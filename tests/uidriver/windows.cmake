# The UI driver: a console program that the tests under Wine run beside the program under test.
add_executable(uidriver ${CMAKE_CURRENT_LIST_DIR}/uidriver.cpp)
target_compile_options(uidriver PRIVATE ${UPDATER_WARNINGS} -municode)
target_compile_definitions(uidriver PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN
                                            _WIN32_WINNT=0x0601 WINVER=0x0601)
target_link_options(uidriver PRIVATE ${UPDATER_STATIC_RUNTIME} -municode)
target_link_libraries(uidriver PRIVATE user32 advapi32)
target_include_directories(uidriver PRIVATE ${CMAKE_SOURCE_DIR})
