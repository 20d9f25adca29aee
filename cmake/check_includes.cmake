# Fails when a source of one room includes a header of a room it may not use.
#   cmake -DROOM=page -DROOM_DIR=<folder of the room> -DUSES=diag[,...]
#         [-DSTAMP=<file touched when it passes>] -P check_includes.cmake
# Run by the build before the room's library compiles, and again whenever one
# of its sources changes, so that an include added later cannot slip in.
cmake_minimum_required(VERSION 3.24)
string(REPLACE "," ";" allowed "${USES}")
file(GLOB sources "${ROOM_DIR}/*.cpp" "${ROOM_DIR}/*.h")
set(wrong "")
foreach(source ${sources})
  file(STRINGS "${source}" includes REGEX "^#include \"[a-z_]+/")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" used "${line}")
    if(NOT used STREQUAL ROOM AND NOT used IN_LIST allowed)
      string(APPEND wrong "\n  ${source}: ${line}")
    endif()
  endforeach()
endforeach()
if(wrong)
  if(NOT allowed)
    set(allowed "no other room")
  endif()
  string(REPLACE ";" ", " allowed "${allowed}")
  message(FATAL_ERROR "${ROOM}/ may use only ${allowed}; these include another room:${wrong}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
