# rctconv: PNG <-> RCT converter for publishers, and the maker of the demo title image.
find_package(PNG REQUIRED)
add_executable(rctconv
  ${CMAKE_SOURCE_DIR}/tools/rctconv/rctconv.cpp
  ${CMAKE_SOURCE_DIR}/tools/rctconv/demo_title.cpp)
target_include_directories(rctconv PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(rctconv PRIVATE ${UPDATER_WARNINGS} ${UPDATER_CHARSET})
target_link_libraries(rctconv PRIVATE updater_core PNG::PNG)
