# The portable layers, the same sources on both targets. The OS seam and the
# hooking-library binding are chosen at link time by whoever links this: the
# DLL links the Win32 ones, native tests, fuzzers and benchmarks the fakes.
qm_sources(QM_PORTABLE_SOURCES "${CMAKE_SOURCE_DIR}/src"
  log/Logger.cpp
  os/Paths.cpp
  config/ChangeRecords.cpp
  config/ConfigWatch.cpp
  config/IniEdit.cpp
  config/IniSave.cpp
  config/IniWarnings.cpp
  config/KeyName.cpp
  config/LoadReport.cpp
  config/Number.cpp
  config/Settings.cpp
  config/SettingsLoad.cpp
  scan/Pattern.cpp
  scan/PatternSearcher.cpp
  scan/PatternSet.cpp
  scan/ScanKernelsSse2.cpp
  scan/ScanKernelsAvx2.cpp
  scan/ScanKernelsAvx512.cpp
  scan/HostImage.cpp
  scan/Readable.cpp
  scan/Scanner.cpp
  hook/ChainWalk.cpp
  hook/Hook.cpp
  hook/MinHookBinding.cpp
  hook/Watchdog.cpp
  expr/BoundedPatterns.cpp
  expr/DistanceAdvice.cpp
  expr/DistanceChunk.cpp
  expr/DistanceEvaluator.cpp
  expr/EvaluationBounds.cpp
  expr/ExpressionState.cpp
  expr/LuaNumber.cpp
  camera/Detours.cpp
  camera/Tuning.cpp
  camera/PivotThunk.S
  core/Entry.cpp
  core/HookSetup.cpp
  core/LoadFailure.cpp
  core/Module.cpp
  core/SingleCopy.cpp
  core/Tasks.cpp
  core/GamePad.cpp
  core/KeyTask.cpp
  core/TuningKeys.cpp
  version/Version.cpp)
add_library(quillmoor_portable STATIC ${QM_PORTABLE_SOURCES})
target_include_directories(quillmoor_portable PUBLIC "${CMAKE_SOURCE_DIR}/src")
# Each wider scan pass is compiled for its instruction set in a file of its
# own; the module chooses one at run time, so nothing else may be.
set_source_files_properties("${CMAKE_SOURCE_DIR}/src/scan/ScanKernelsAvx2.cpp" PROPERTIES COMPILE_OPTIONS "-mavx2")
set_source_files_properties("${CMAKE_SOURCE_DIR}/src/scan/ScanKernelsAvx512.cpp" PROPERTIES
  COMPILE_OPTIONS "-mavx512f;-mavx512bw")
target_link_libraries(quillmoor_portable PUBLIC inih qm_lua)
target_compile_options(quillmoor_portable PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra>)
# Only version/Version.cpp reads the stamp.
target_include_directories(quillmoor_portable PRIVATE "${QM_VERSION_DIR}")
add_dependencies(quillmoor_portable qm_version)
