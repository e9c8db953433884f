# kusolvanta-capture --song: the scenes change at the rows of the song played, not at the embedded song's.
# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.18)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Scene row 0 (the ring sphere far off) gives way to row 1 (the sphere near) at song row 56. Before
# that neither the song nor its level changes the picture, so a capture of a 140 bpm song shows the
# embedded song's frames until its own row 56: 4096 + 56 * 4725 = 268,696 audio frames, mixed by
# 6.1 s (the device's whole buffers), which at 10 fps is frame 61; the embedded song (5292 frames
# a row) changes only at 6.82 s, frame 69.
file(WRITE ${WORK}/fast.txt "bpm:140\ni1:sini,2,6,1,2000,0,0\np1:c3,e3,g3,c4\nt1:p1,loop\n")
foreach(run "embedded" "fast;--song;${WORK}/fast.txt")
  list(GET run 0 name)
  list(REMOVE_AT run 0)
  execute_process(COMMAND ${CAPTURE} --quiet ${run} --fps 10 --seconds 6.5 --png-sequence ${WORK}/${name}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name} capture: status ${rc}: ${err}")
  endif()
endforeach()

set(firstDiffering -1)
foreach(frame RANGE 0 64)
  string(LENGTH "${frame}" digits)
  math(EXPR pad "6 - ${digits}")
  string(REPEAT "0" ${pad} zeros)
  set(png frame-${zeros}${frame}.png)
  if(NOT EXISTS ${WORK}/embedded/${png} OR NOT EXISTS ${WORK}/fast/${png})
    message(FATAL_ERROR "${png} is missing from a capture")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/embedded/${png} ${WORK}/fast/${png}
                  RESULT_VARIABLE differ)
  if(differ AND firstDiffering LESS 0)
    set(firstDiffering ${frame})
  endif()
endforeach()
if(NOT firstDiffering EQUAL 61)
  message(FATAL_ERROR "the 140 bpm song's capture first differs from the embedded song's at frame "
                      "${firstDiffering}, not at frame 61 where its row 56 begins")
endif()
