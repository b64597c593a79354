# Programs of the benchmark (scripts/bench.sh): the raw-inflate limit and a trivial dialog.
add_executable(rawinflate ${CMAKE_CURRENT_LIST_DIR}/rawinflate.cpp)
target_compile_options(rawinflate PRIVATE ${UPDATER_WARNINGS})
target_link_options(rawinflate PRIVATE ${UPDATER_STATIC_RUNTIME})
target_link_libraries(rawinflate PRIVATE updater_core)

add_executable(plaindialog WIN32 ${CMAKE_CURRENT_LIST_DIR}/plaindialog.cpp ${CMAKE_CURRENT_LIST_DIR}/plaindialog.rc)
target_compile_options(plaindialog PRIVATE ${UPDATER_WARNINGS})
target_compile_definitions(plaindialog PRIVATE WIN32_LEAN_AND_MEAN)
target_link_options(plaindialog PRIVATE ${UPDATER_STATIC_RUNTIME} -mwindows)
target_link_libraries(plaindialog PRIVATE user32)
