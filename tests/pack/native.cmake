# The pack command line, run as a publisher runs it (tests/pack/pack_test.py, one group each).
set(PACK_TEST ${CMAKE_SOURCE_DIR}/tests/pack/pack_test.py)
foreach(group lint build failures image names inputs extract interrupt patch)
  add_test(NAME pack.${group}
           COMMAND python3 ${PACK_TEST} ${group} --pack $<TARGET_FILE:pack> --source ${CMAKE_SOURCE_DIR})
endforeach()
# Signing needs a real Windows program as the stub: the Updater of the Windows build.
add_test(NAME pack.sign
         COMMAND python3 ${PACK_TEST} sign --pack $<TARGET_FILE:pack> --source ${CMAKE_SOURCE_DIR}
                 --stub ${WIN32_BUILD_DIR}/updater.exe)
add_test(NAME pack.windows
         COMMAND python3 ${PACK_TEST} windows --pack $<TARGET_FILE:pack> --source ${CMAKE_SOURCE_DIR}
                 --wine-pack ${WIN32_BUILD_DIR}/pack.exe --work ${CMAKE_BINARY_DIR})
