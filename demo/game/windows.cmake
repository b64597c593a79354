# The demonstration application that the demo Updater updates.
add_executable(demogame WIN32 ${CMAKE_SOURCE_DIR}/demo/game/demogame.cpp)
target_compile_options(demogame PRIVATE ${UPDATER_WARNINGS} ${UPDATER_CHARSET})
target_link_options(demogame PRIVATE ${UPDATER_STATIC_RUNTIME} -mwindows)
target_link_libraries(demogame PRIVATE user32)
