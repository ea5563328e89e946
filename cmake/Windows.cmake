# Windows x64 build: lua51.dll from Debian's Lua 5.1.5 source, Quillmoor.dll,
# and the simulated host world under testbed/.
if(NOT EXISTS "${QM_LUA_DIR}/src/lua.h")
  message(FATAL_ERROR "Lua 5.1 source missing in ${QM_LUA_DIR}: run scripts/setup.sh (or make setup)")
endif()
file(GLOB QM_LUA_SOURCES "${QM_LUA_DIR}/src/*.c")
list(FILTER QM_LUA_SOURCES EXCLUDE REGEX "/(lua|luac|print)\\.c$")
add_library(lua51 SHARED ${QM_LUA_SOURCES})
target_compile_definitions(lua51 PRIVATE LUA_BUILD_AS_DLL LUA_CORE)
target_include_directories(lua51 SYSTEM INTERFACE "${QM_LUA_DIR}/src")
target_compile_definitions(lua51 INTERFACE LUA_BUILD_AS_DLL)
set_target_properties(lua51 PROPERTIES PREFIX "" OUTPUT_NAME lua51 RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
add_library(qm_lua INTERFACE)
target_link_libraries(qm_lua INTERFACE lua51)

include(cmake/Portable.cmake)

file(GLOB QM_WIN32_SOURCES CONFIGURE_DEPENDS
  "${CMAKE_SOURCE_DIR}/src/os/win32/*.cpp"
  "${CMAKE_SOURCE_DIR}/src/hook/win32/*.cpp"
  "${CMAKE_SOURCE_DIR}/src/core/win32/*.cpp")
add_library(Quillmoor SHARED ${QM_WIN32_SOURCES})
target_link_libraries(Quillmoor PRIVATE quillmoor_portable psapi)
set_target_properties(Quillmoor PROPERTIES PREFIX "" OUTPUT_NAME Quillmoor RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
# No exports: nothing but DllMain is reachable from outside.
target_link_options(Quillmoor PRIVATE -Wl,--exclude-all-symbols -static-libgcc -static-libstdc++)

foreach(dir testbed tools)
  if(EXISTS "${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt")
    add_subdirectory(${dir})
  endif()
endforeach()
