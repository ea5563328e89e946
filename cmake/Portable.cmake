# The portable layers, the same sources on both targets. The OS seam and the
# hooking-library binding are chosen at link time by whoever links this.
file(GLOB QM_PORTABLE_SOURCES CONFIGURE_DEPENDS
  "${CMAKE_SOURCE_DIR}/src/log/*.cpp"
  "${CMAKE_SOURCE_DIR}/src/config/*.cpp"
  "${CMAKE_SOURCE_DIR}/src/scan/*.cpp"
  "${CMAKE_SOURCE_DIR}/src/hook/*.cpp"
  "${CMAKE_SOURCE_DIR}/src/camera/*.cpp"
  "${CMAKE_SOURCE_DIR}/src/camera/*.S"
  "${CMAKE_SOURCE_DIR}/src/core/*.cpp")
add_library(quillmoor_portable STATIC ${QM_PORTABLE_SOURCES})
target_include_directories(quillmoor_portable PUBLIC "${CMAKE_SOURCE_DIR}/src")
target_link_libraries(quillmoor_portable PUBLIC inih qm_lua)
target_compile_options(quillmoor_portable PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra>)
