# End-to-end tests: every tests/e2e/test_*.py is one ctest test that drives the programs of the
# Windows sub-build under Wine through rig.py, in a prefix and an Xvfb display of its own.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB E2E_TEST_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.py)
foreach(test_file ${E2E_TEST_FILES})
  get_filename_component(stem ${test_file} NAME_WE)
  add_test(NAME e2e.${stem}
           COMMAND ${Python3_EXECUTABLE} -m unittest -v ${stem}
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_property(TEST e2e.${stem} PROPERTY ENVIRONMENT
               UPDATER_WIN32_DIR=${WIN32_BUILD_DIR}
               UPDATER_NATIVE_DIR=${CMAKE_BINARY_DIR}
               PYTHONDONTWRITEBYTECODE=1)
  # A lane keeps about one core busy. The rig also never runs more than two lanes of one build
  # dir at once (a third test waits for a slot), so a larger -j cannot overload the machine.
  set_tests_properties(e2e.${stem} PROPERTIES PROCESSORS 1 TIMEOUT 300 LABELS e2e)
endforeach()
