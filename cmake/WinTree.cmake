# cmake -DSOURCE_DIR=... -DTREE=... -DDEPS_DIR=... -P WinTree.cmake
# Brings the Windows tree the end-to-end cases run up to date: configured from
# the "win" preset if it never was, then built. Run by the "win.build" test
# fixture, so that no case runs against a missing or stale Windows build
# whichever way the native tree was built and tested.
foreach(var SOURCE_DIR TREE DEPS_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "WinTree.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT EXISTS "${TREE}/CMakeCache.txt")
  message(STATUS "win.build: configuring ${TREE} from the win preset")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" --preset win -B "${TREE}" "-DQM_DEPS_DIR=${DEPS_DIR}"
    WORKING_DIRECTORY "${SOURCE_DIR}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "win.build: configuring ${TREE} failed")
  endif()
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${TREE}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "win.build: building ${TREE} failed")
endif()
