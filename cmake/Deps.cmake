# Third-party code is never committed: scripts/setup.sh unpacks Debian's source
# packages into QM_DEPS_DIR, and both targets compile inih from that one tree.
set(QM_INIH_DIR "${QM_DEPS_DIR}/src/libinih")
set(QM_LUA_DIR "${QM_DEPS_DIR}/src/lua5.1")
if(NOT EXISTS "${QM_INIH_DIR}/cpp/INIReader.cpp")
  message(FATAL_ERROR "inih source missing in ${QM_INIH_DIR}: run scripts/setup.sh (or make setup)")
endif()

add_library(inih STATIC "${QM_INIH_DIR}/ini.c" "${QM_INIH_DIR}/cpp/INIReader.cpp")
target_include_directories(inih SYSTEM PUBLIC "${QM_INIH_DIR}" "${QM_INIH_DIR}/cpp")
set_target_properties(inih PROPERTIES POSITION_INDEPENDENT_CODE ON)
