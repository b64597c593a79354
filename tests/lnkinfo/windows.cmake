# lnkinfo: prints the target, working directory, description and arguments of shortcut files,
# so that the tests under Wine can read back the shortcuts that the Updater makes.
add_executable(lnkinfo ${CMAKE_CURRENT_LIST_DIR}/lnkinfo.cpp)
target_compile_options(lnkinfo PRIVATE ${UPDATER_WARNINGS})
target_compile_definitions(lnkinfo PRIVATE WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
target_link_options(lnkinfo PRIVATE ${UPDATER_STATIC_RUNTIME} -municode)
target_link_libraries(lnkinfo PRIVATE ole32 uuid)
target_include_directories(lnkinfo PRIVATE ${CMAKE_SOURCE_DIR})
