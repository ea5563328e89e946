# lua51.dll from Debian's LuaJIT 2.1 source, for the compatibility test: many
# hosts ship that build instead of PUC Lua 5.1, and the module must work with
# either. LuaJIT has its own Makefile and needs a native compiler for its build
# tools, so it is built by make in a private copy of the unpacked source (the
# shared tree under QM_DEPS_DIR stays untouched for everyone else).
set(QM_LUAJIT_DIR "${QM_DEPS_DIR}/src/luajit")
if(NOT EXISTS "${QM_LUAJIT_DIR}/src/Makefile")
  message(FATAL_ERROR "LuaJIT source missing in ${QM_LUAJIT_DIR}: run scripts/setup.sh (or make setup)")
endif()

find_program(QM_HOST_CC NAMES gcc cc REQUIRED)
find_program(QM_MAKE NAMES make gmake REQUIRED)
cmake_host_system_information(RESULT QM_LUAJIT_CORES QUERY NUMBER_OF_LOGICAL_CORES)
# x86_64-w64-mingw32-gcc-posix -> x86_64-w64-mingw32-
string(REGEX REPLACE "gcc(-posix|-win32)?$" "" QM_LUAJIT_CROSS "${CMAKE_C_COMPILER}")

set(QM_LUAJIT_OUT "${CMAKE_BINARY_DIR}/luajit")
set(QM_LUAJIT_TREE "${QM_LUAJIT_OUT}/tree")
# scripts/setup.sh replaces the unpacked tree whole and stamps it with .done
# (the unpacked files keep the release's own times), so the stamp says when
# the source changed.
set(QM_LUAJIT_INPUTS "${QM_LUAJIT_DIR}/src/Makefile")
if(EXISTS "${QM_LUAJIT_DIR}/.done")
  list(APPEND QM_LUAJIT_INPUTS "${QM_LUAJIT_DIR}/.done")
endif()

add_custom_command(
  OUTPUT "${QM_LUAJIT_OUT}/lua51.dll"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${QM_LUAJIT_TREE}"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${QM_LUAJIT_DIR}" "${QM_LUAJIT_TREE}"
  # The log keeps LuaJIT's chatter out of the build unless it fails. Its make
  # runs as many jobs as the build does (make's JOBS=, or the build's own
  # CMAKE_BUILD_PARALLEL_LEVEL), one per core otherwise.
  COMMAND sh -c "'${QM_MAKE}' -C '${QM_LUAJIT_TREE}/src' -j\"\${CMAKE_BUILD_PARALLEL_LEVEL:-${QM_LUAJIT_CORES}}\" HOST_CC='${QM_HOST_CC}' CROSS='${QM_LUAJIT_CROSS}' TARGET_SYS=Windows BUILDMODE=dynamic CCDEBUG= >'${QM_LUAJIT_OUT}/build.log' 2>&1 || { cat '${QM_LUAJIT_OUT}/build.log'; exit 1; }"
  COMMAND ${CMAKE_COMMAND} -E copy "${QM_LUAJIT_TREE}/src/lua51.dll" "${QM_LUAJIT_OUT}/lua51.dll"
  DEPENDS ${QM_LUAJIT_INPUTS}
  COMMENT "Building LuaJIT's lua51.dll"
  VERBATIM)
add_custom_target(luajit_lua51 ALL DEPENDS "${QM_LUAJIT_OUT}/lua51.dll")
