# The rctconv command line, run through its commands, exit codes and messages.
add_test(NAME rctconv.cli
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/rctconv/rctconv_test.sh $<TARGET_FILE:rctconv>
                 ${CMAKE_SOURCE_DIR})
