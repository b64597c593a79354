# The packer's sources that both of its builds share; each build adds its host and PNG files.
set(PACK_SHARED_SOURCES
  ${CMAKE_SOURCE_DIR}/tools/pack/build.cpp
  ${CMAKE_SOURCE_DIR}/tools/pack/compress.cpp
  ${CMAKE_SOURCE_DIR}/tools/pack/delta_encode.cpp
  ${CMAKE_SOURCE_DIR}/tools/pack/demo_title.cpp
  ${CMAKE_SOURCE_DIR}/tools/pack/inspect.cpp
  ${CMAKE_SOURCE_DIR}/tools/pack/lint.cpp
  ${CMAKE_SOURCE_DIR}/tools/pack/packtree.cpp
  ${CMAKE_SOURCE_DIR}/tools/pack/patchplan.cpp
  ${CMAKE_SOURCE_DIR}/tools/pack/titleimage.cpp)
