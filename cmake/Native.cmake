# Native (Linux) build: the portable layers, linked against the test seam
# implementations, for unit tests, sanitizers, fuzzers and benchmarks.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LUA51 REQUIRED IMPORTED_TARGET lua5.1)
add_library(qm_lua INTERFACE)
target_link_libraries(qm_lua INTERFACE PkgConfig::LUA51)

# Every tree lives at <build root>/<preset name>, so the Windows tree is the
# native tree's sibling unless told otherwise.
cmake_path(GET CMAKE_BINARY_DIR PARENT_PATH QM_BUILD_ROOT)
set(QM_WIN_BUILD_DIR "${QM_BUILD_ROOT}/win" CACHE PATH "Windows build tree whose programs the end-to-end tests run under Wine")

if(QM_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QM_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QM_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QM_SANITIZE must be '', 'address' or 'thread'")
endif()

find_package(Threads REQUIRED)
include(cmake/Portable.cmake)
target_link_libraries(quillmoor_portable PUBLIC Threads::Threads)

enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

add_subdirectory(testbed)
add_subdirectory(tests)
add_subdirectory(bench)
add_subdirectory(fuzz)
add_subdirectory(tools)
