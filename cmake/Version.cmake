# The build's version, from the one place it is set (project() above) and the
# work tree's state, stamped at every build by VersionStamp.cmake into
# QmVersion.h (for the code and the version resources) and version.txt (for
# the release archive and the tests). Nothing else holds a copy.
set(QM_VERSION_DIR "${CMAKE_BINARY_DIR}/version")
add_custom_target(qm_version
  COMMAND "${CMAKE_COMMAND}" -DQM_SOURCE_DIR=${CMAKE_SOURCE_DIR} -DQM_PROJECT_VERSION=${PROJECT_VERSION}
          -DQM_OUT_DIR=${QM_VERSION_DIR} -P "${CMAKE_SOURCE_DIR}/cmake/VersionStamp.cmake"
  BYPRODUCTS "${QM_VERSION_DIR}/QmVersion.h" "${QM_VERSION_DIR}/version.txt"
  COMMENT "Version stamp"
  VERBATIM)

# A binary's version resource: its .rc includes version/win32/VersionInfo.rci,
# which reads the stamp.
function(qm_version_resource target rc)
  target_include_directories(${target} PRIVATE "${QM_VERSION_DIR}" "${CMAKE_SOURCE_DIR}/src")
  set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS
    "${QM_VERSION_DIR}/QmVersion.h;${CMAKE_SOURCE_DIR}/src/version/win32/VersionInfo.rci")
  add_dependencies(${target} qm_version)
endfunction()
