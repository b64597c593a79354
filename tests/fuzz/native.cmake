# Fuzz targets: built with clang's libFuzzer and the sanitizers in a sub-build of their own
# (build/fuzz), only when clang can link such a program here. Each gets a short run in ctest,
# fuzz.<name>, from its generated seeds; new inputs gather in build/fuzz/corpus/<name>, and a
# finding is written to build/fuzz/findings/.
find_program(FUZZ_CXX NAMES clang++ clang++-14)
if(FUZZ_CXX AND NOT DEFINED FUZZ_LIBFUZZER_WORKS)
  set(probe ${CMAKE_BINARY_DIR}/fuzz-probe)
  file(WRITE ${probe}/probe.cpp
       "extern \"C\" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n")
  execute_process(COMMAND ${FUZZ_CXX} -fsanitize=fuzzer,address,undefined probe.cpp -o probe
                  WORKING_DIRECTORY ${probe} RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
  file(REMOVE_RECURSE ${probe})
  if(probe_result EQUAL 0)
    set(FUZZ_LIBFUZZER_WORKS ON CACHE INTERNAL "clang links libFuzzer programs")
  else()
    set(FUZZ_LIBFUZZER_WORKS OFF CACHE INTERNAL "clang links libFuzzer programs")
  endif()
endif()
if(NOT FUZZ_CXX OR NOT FUZZ_LIBFUZZER_WORKS)
  message(STATUS "fuzz targets: no clang that links libFuzzer; not built")
  return()
endif()

set(FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
set(FUZZ_TARGETS archive rct environment linesyntax journal cmdline recovery delta)
set(FUZZ_SECONDS 2 CACHE STRING "seconds of each fuzz target's run in ctest")

include(ExternalProject)
ExternalProject_Add(fuzzers
  SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
  BINARY_DIR ${FUZZ_DIR}
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${FUZZ_CXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
             -DUPDATER_WERROR=${UPDATER_WERROR}
  INSTALL_COMMAND ""
  BUILD_ALWAYS 1)

foreach(name ${FUZZ_TARGETS})
  file(MAKE_DIRECTORY ${FUZZ_DIR}/corpus/${name} ${FUZZ_DIR}/findings)
  add_test(NAME fuzz.${name}
           COMMAND ${FUZZ_DIR}/fuzz_${name} -max_total_time=${FUZZ_SECONDS} -timeout=10
                   -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1
                   -artifact_prefix=${FUZZ_DIR}/findings/${name}-
                   ${FUZZ_DIR}/corpus/${name} ${FUZZ_DIR}/seeds/${name})
  set_tests_properties(fuzz.${name} PROPERTIES PROCESSORS 1 TIMEOUT 120 LABELS fuzz)
endforeach()
