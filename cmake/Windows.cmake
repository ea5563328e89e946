# Windows x64 build: lua51.dll from Debian's Lua 5.1.5 source, Quillmoor.dll,
# and the simulated host world under testbed/.
enable_language(RC)
if(NOT EXISTS "${QM_LUA_DIR}/src/lua.h")
  message(FATAL_ERROR "Lua 5.1 source missing in ${QM_LUA_DIR}: run scripts/setup.sh (or make setup)")
endif()
# Lua's own core and library objects (its Makefile's CORE_O and LIB_O); the
# stand-alone interpreter and compiler stay out.
qm_sources(QM_LUA_SOURCES "${QM_LUA_DIR}/src"
  lapi.c lcode.c ldebug.c ldo.c ldump.c lfunc.c lgc.c llex.c lmem.c
  lobject.c lopcodes.c lparser.c lstate.c lstring.c ltable.c ltm.c
  lundump.c lvm.c lzio.c
  lauxlib.c lbaselib.c ldblib.c liolib.c lmathlib.c loslib.c ltablib.c
  lstrlib.c loadlib.c linit.c)
add_library(lua51 SHARED ${QM_LUA_SOURCES})
# Each of those files defines LUA_CORE or LUA_LIB itself, which with
# LUA_BUILD_AS_DLL exports its API; defining either again here only redefines it.
target_compile_definitions(lua51 PRIVATE LUA_BUILD_AS_DLL)
target_include_directories(lua51 SYSTEM INTERFACE "${QM_LUA_DIR}/src")
set_target_properties(lua51 PROPERTIES PREFIX "" OUTPUT_NAME lua51 RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
# For the tests only: the same Lua against the UCRT, as games mostly ship
# theirs. Its C runtime ends the process on arguments it does not accept (a
# strftime conversion it does not know) where msvcrt's lets them pass.
execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpspecs OUTPUT_VARIABLE QM_GCC_SPECS)
string(REPLACE "-lmsvcrt" "-lucrt" QM_UCRT_SPECS "${QM_GCC_SPECS}")
file(WRITE "${CMAKE_BINARY_DIR}/ucrt.specs" "${QM_UCRT_SPECS}")
add_library(lua51_ucrt SHARED ${QM_LUA_SOURCES})
target_compile_definitions(lua51_ucrt PRIVATE LUA_BUILD_AS_DLL _UCRT)
target_compile_options(lua51_ucrt PRIVATE "-specs=${CMAKE_BINARY_DIR}/ucrt.specs")
target_link_options(lua51_ucrt PRIVATE "-specs=${CMAKE_BINARY_DIR}/ucrt.specs")
set_target_properties(lua51_ucrt PROPERTIES PREFIX "" OUTPUT_NAME lua51 RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/ucrt"
  ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/ucrt")
# The same Lua, linked into quillmoor-preview.exe so that it runs from the
# release folder with no lua51.dll beside it.
add_library(lua51_static STATIC ${QM_LUA_SOURCES})
target_include_directories(lua51_static SYSTEM INTERFACE "${QM_LUA_DIR}/src")
# Which of the two the portable code binds to is the linking binary's choice
# (its QM_LUA_STATIC property): the module imports lua51.dll, as games ship
# it. The headers are used without dllimport, so the calls bind by plain name,
# which the import library and the static library both provide.
add_library(qm_lua INTERFACE)
target_link_libraries(qm_lua INTERFACE $<IF:$<BOOL:$<TARGET_PROPERTY:QM_LUA_STATIC>>,lua51_static,lua51>)

include(cmake/Portable.cmake)

# The real os seam, for the DLL and the preview tool. An object library, as
# the native fakes are: the portable archive that calls it comes later on the
# link line.
qm_sources(QM_OS_WIN32_SOURCES "${CMAKE_SOURCE_DIR}/src" os/win32/Os.cpp)
add_library(qm_os_win32 OBJECT ${QM_OS_WIN32_SOURCES})
target_include_directories(qm_os_win32 PUBLIC "${CMAKE_SOURCE_DIR}/src")
target_link_libraries(qm_os_win32 PUBLIC psapi)

qm_sources(QM_DLL_SOURCES "${CMAKE_SOURCE_DIR}/src"
  hook/win32/MinHookCalls.cpp
  core/win32/DllMain.cpp
  core/win32/Quillmoor.rc)
add_library(Quillmoor SHARED ${QM_DLL_SOURCES})
qm_version_resource(Quillmoor "${CMAKE_SOURCE_DIR}/src/core/win32/Quillmoor.rc")
target_link_libraries(Quillmoor PRIVATE quillmoor_portable qm_os_win32)
set_target_properties(Quillmoor PROPERTIES PREFIX "" OUTPUT_NAME Quillmoor RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
# No exports: nothing but DllMain is reachable from outside.
target_link_options(Quillmoor PRIVATE -Wl,--exclude-all-symbols -static-libgcc -static-libstdc++)

add_subdirectory(testbed)
add_subdirectory(tools)

# The release archive, remade by scripts/dist.sh whenever anything in it
# changes; every build of this tree leaves it beside bin/.
qm_sources(QM_DIST_INPUTS "${CMAKE_SOURCE_DIR}"
  scripts/dist.sh
  dist/INSTALL.txt
  dist/WHERE-THESE-GO.txt
  dist/ONLY-IF-THE-GAME-FOLDER-HAS-NO-lua51.dll.txt
  Quillmoor.ini
  examples/wider-view.ini
  examples/over-the-shoulder.ini
  examples/pitch-distance.ini
  LICENSE
  THIRD-PARTY-NOTICES.txt)
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/dist/archive.txt"
  COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/dist.sh" "${CMAKE_BINARY_DIR}"
  DEPENDS ${QM_DIST_INPUTS} "${QM_VERSION_DIR}/version.txt" Quillmoor lua51 quillmoor-preview
  COMMENT "Release archive"
  VERBATIM)
add_custom_target(dist ALL DEPENDS "${CMAKE_BINARY_DIR}/dist/archive.txt")
add_dependencies(dist qm_version)
