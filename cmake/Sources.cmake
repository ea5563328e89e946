# Every target names its files. qm_sources() turns a list relative to one
# folder into absolute paths and stops the configure with every missing file
# named, so a renamed or deleted file cannot drop code or a target unnoticed.
# A new file is added to its list by hand.
function(qm_sources var dir)
  set(paths "")
  set(missing "")
  foreach(file IN LISTS ARGN)
    set(path "${dir}/${file}")
    if(NOT EXISTS "${path}")
      list(APPEND missing "${path}")
    endif()
    list(APPEND paths "${path}")
  endforeach()
  if(missing)
    list(JOIN missing "\n  " text)
    message(FATAL_ERROR "${var}: listed files are missing:\n  ${text}")
  endif()
  set(${var} "${paths}" PARENT_SCOPE)
endfunction()
