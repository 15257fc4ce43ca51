# The receiver's folders include one way (see docs/architecture.md): a file
# may include a folder of a lower rank only, and the receiver's root headers
# include none of its folders (listerra.cpp and listerraservices.cpp put the
# parts together and may include any).
#
#   cmake -DRECEIVER_DIR=<receiver folder> -P check_receiver_includes.cmake

set(rank_session 1)
set(rank_tray 1)
set(rank_forms 2)
set(rank_inbox 3)
set(folders session tray forms inbox)

set(problems "")
file(GLOB_RECURSE files RELATIVE "${RECEIVER_DIR}" "${RECEIVER_DIR}/*.h" "${RECEIVER_DIR}/*.cpp")
foreach(file IN LISTS files)
  get_filename_component(dir "${file}" DIRECTORY)
  if(dir STREQUAL "")
    if(file MATCHES "^listerra(services)?\\.cpp$")
      continue()
    endif()
    set(own 0)
  elseif(DEFINED rank_${dir})
    set(own ${rank_${dir}})
  else()
    continue()
  endif()
  file(STRINGS "${RECEIVER_DIR}/${file}" includes REGEX "^#include \"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" target "${line}")
    string(REGEX REPLACE "^receiver/" "" target "${target}")
    string(REGEX REPLACE "^\\.\\./" "" target "${target}")
    foreach(folder IN LISTS folders)
      if(target MATCHES "^${folder}/" AND NOT dir STREQUAL folder)
        if(NOT rank_${folder} LESS own)
          list(APPEND problems "${file} includes ${target}")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "receiver folders include against their order:\n  ${text}")
endif()
message(STATUS "receiver folders include one way")
