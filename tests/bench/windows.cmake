# Programs of the benchmark (scripts/bench.sh): the raw-inflate limit, the file-system floor and
# the trivial dialogs.
add_executable(rawinflate ${CMAKE_CURRENT_LIST_DIR}/rawinflate.cpp)
target_compile_options(rawinflate PRIVATE ${UPDATER_WARNINGS})
target_link_options(rawinflate PRIVATE ${UPDATER_STATIC_RUNTIME})
target_link_libraries(rawinflate PRIVATE updater_core)

add_executable(plaindialog WIN32 ${CMAKE_CURRENT_LIST_DIR}/plaindialog.cpp ${CMAKE_CURRENT_LIST_DIR}/plaindialog.rc)
target_compile_options(plaindialog PRIVATE ${UPDATER_WARNINGS})
target_compile_definitions(plaindialog PRIVATE WIN32_LEAN_AND_MEAN)
target_link_options(plaindialog PRIVATE ${UPDATER_STATIC_RUNTIME} -mwindows)
target_link_libraries(plaindialog PRIVATE user32)

add_executable(mandialog WIN32 ${CMAKE_CURRENT_LIST_DIR}/plaindialog.cpp ${CMAKE_CURRENT_LIST_DIR}/dlldialog.rc)
target_include_directories(mandialog PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/res)
target_compile_options(mandialog PRIVATE ${UPDATER_WARNINGS})
target_compile_definitions(mandialog PRIVATE WIN32_LEAN_AND_MEAN)
target_link_options(mandialog PRIVATE ${UPDATER_STATIC_RUNTIME} -mwindows)
target_link_libraries(mandialog PRIVATE user32)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/dlldialog.rc PROPERTIES
  OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/res/updater.manifest;${CMAKE_CURRENT_LIST_DIR}/plaindialog.rc")

add_executable(dlldialog WIN32 ${CMAKE_CURRENT_LIST_DIR}/plaindialog.cpp ${CMAKE_CURRENT_LIST_DIR}/dlldialog.rc)
target_include_directories(dlldialog PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/res)
target_compile_options(dlldialog PRIVATE ${UPDATER_WARNINGS})
target_compile_definitions(dlldialog PRIVATE WIN32_LEAN_AND_MEAN WITH_SYSTEM_DLLS)
target_link_options(dlldialog PRIVATE ${UPDATER_STATIC_RUNTIME} -mwindows)
target_link_libraries(dlldialog PRIVATE ${UPDATER_SYSTEM_LIBS})

add_executable(fsfloor ${CMAKE_CURRENT_LIST_DIR}/fsfloor.cpp)
target_compile_options(fsfloor PRIVATE ${UPDATER_WARNINGS})
target_link_options(fsfloor PRIVATE ${UPDATER_STATIC_RUNTIME})
target_link_libraries(fsfloor PRIVATE updater_core)
