# Run at every build (cmake -P): the one version string of this build, the
# project version and, when built from a git work tree, where the tree stands
# against that version's tag. Written only when it changed, so a build that
# did not move the tree recompiles nothing.
#
#   -DQM_SOURCE_DIR=... -DQM_PROJECT_VERSION=1.2.3 -DQM_OUT_DIR=...
#
#   1.2.3                 the tree is exactly at tag v1.2.3, nothing edited
#   1.2.3+4.gabc1234      four commits past v1.2.3
#   1.2.3+gabc1234        no v1.2.3 tag: the commit alone
#   ... .dirty            tracked files edited since that commit
#   1.2.3                 not a work tree (a source archive): the project version
cmake_minimum_required(VERSION 3.25)

foreach(var QM_SOURCE_DIR QM_PROJECT_VERSION QM_OUT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "VersionStamp.cmake needs -D${var}=...")
  endif()
endforeach()

set(version "${QM_PROJECT_VERSION}")
find_program(QM_GIT git)
if(QM_GIT)
  execute_process(
    COMMAND "${QM_GIT}" -C "${QM_SOURCE_DIR}" describe --tags --always --dirty=.dirty --abbrev=7
            --match "v${QM_PROJECT_VERSION}"
    RESULT_VARIABLE status OUTPUT_VARIABLE described ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0 AND NOT described STREQUAL "")
    set(tag "v${QM_PROJECT_VERSION}")
    string(LENGTH "${tag}" tagLength)
    string(SUBSTRING "${described}" 0 ${tagLength} head)
    if(head STREQUAL tag)
      # "v1.2.3", "v1.2.3.dirty" or "v1.2.3-4-gabc1234[.dirty]"
      string(SUBSTRING "${described}" ${tagLength} -1 rest)
      string(REGEX REPLACE "^-([0-9]+)-" "\\1." rest "${rest}")
      string(REGEX REPLACE "^\\." "" rest "${rest}")
    else()
      set(rest "g${described}")
    endif()
    if(NOT rest STREQUAL "")
      string(APPEND version "+${rest}")
    endif()
  endif()
endif()

string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)" numeric "${QM_PROJECT_VERSION}")
if(NOT numeric)
  message(FATAL_ERROR "project version '${QM_PROJECT_VERSION}' is not MAJOR.MINOR.PATCH")
endif()
set(major ${CMAKE_MATCH_1})
set(minor ${CMAKE_MATCH_2})
set(patch ${CMAKE_MATCH_3})

file(MAKE_DIRECTORY "${QM_OUT_DIR}")
set(header "// Written by cmake/VersionStamp.cmake at build time; never edit.
#pragma once
#define QM_VERSION \"${version}\"
#define QM_VERSION_MAJOR ${major}
#define QM_VERSION_MINOR ${minor}
#define QM_VERSION_PATCH ${patch}
")
function(write_if_changed path text)
  set(old "")
  if(EXISTS "${path}")
    file(READ "${path}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${path}" "${text}")
  endif()
endfunction()
write_if_changed("${QM_OUT_DIR}/QmVersion.h" "${header}")
write_if_changed("${QM_OUT_DIR}/version.txt" "${version}\n")
