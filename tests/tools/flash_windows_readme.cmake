# The README's photosensitivity warning, which no build writes, names exactly the flash windows of
# data/flash-windows.txt: each window there as "A s to B s" (or "at A s"), and no other.
# Usage: cmake -DSOURCE=... -P flash_windows_readme.cmake
# SPDX-License-Identifier: MIT
set(PROJECT_SOURCE_DIR ${SOURCE})
include(${SOURCE}/cmake/flash_windows.cmake)

file(READ ${SOURCE}/README.md readme)
string(REGEX MATCH "\\*\\*Photosensitivity warning\\.\\*\\*[^\n]*(\n[^\n]+)*" warning "${readme}")
if(NOT warning)
  message(FATAL_ERROR "README.md has no paragraph starting **Photosensitivity warning.**")
endif()
string(REGEX REPLACE "[ \n]+" " " warning "${warning}")
# The general windows come before "red flashes", the red ones after it up to the paragraph's next sentence.
string(FIND "${warning}" "red flashes" redAt)
if(redAt LESS 0)
  message(FATAL_ERROR "README.md's warning does not name the red flashes: ${warning}")
endif()
string(SUBSTRING "${warning}" 0 ${redAt} generalPart)
string(SUBSTRING "${warning}" ${redAt} -1 redPart)
string(REGEX REPLACE "\\. .*" "" redPart "${redPart}")

# The windows a text names, as "A-B" (A-A for "at A s"), in order.
function(namedWindows text out)
  set(found)
  string(REGEX MATCHALL "(at [0-9]+ s|[0-9]+ s to [0-9]+ s)" items "${text}")
  foreach(item IN LISTS items)
    if(item MATCHES "^at ([0-9]+) s$")
      list(APPEND found "${CMAKE_MATCH_1}-${CMAKE_MATCH_1}")
    elseif(item MATCHES "^([0-9]+) s to ([0-9]+) s$")
      list(APPEND found "${CMAKE_MATCH_1}-${CMAKE_MATCH_2}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

namedWindows("${KU_FLASHES_GENERAL}" generalWanted)
namedWindows("${KU_FLASHES_RED}" redWanted)
namedWindows("${generalPart}" generalSeen)
namedWindows("${redPart}" redSeen)
if(NOT generalSeen STREQUAL generalWanted OR NOT redSeen STREQUAL redWanted)
  message(FATAL_ERROR "README.md's warning names general ${generalSeen} and red ${redSeen}; "
    "data/flash-windows.txt has general ${generalWanted} and red ${redWanted}:\n${warning}")
endif()
message(STATUS "README.md's warning names the windows of data/flash-windows.txt: general ${generalSeen}, red ${redSeen}")
