# kusolvanta-capture --scenes: the scenes drawn are the file's, and the capture ends where they end.
# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.18)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Ending at row 16 of the embedded song (5292 frames a row, 4096 frames behind the sequencer): the
# first drawn frame that hears 4096 + 16 * 5292 = 88,768 audio frames ends the run. A device in time
# has mixed them (87 whole buffers) after 1997 ms, so at 10 fps frame 20 (2.0 s) is the last: 21 frames.
file(WRITE ${WORK}/short.txt "end: 16\nscene 0: chain spirals, glow 3\nscene 8: title-ring, feedback 0.5\n")
# The demo's own scenes from a file draw what the built-in text draws.
foreach(run "own" "file;--scenes;${PROJECT_SOURCE_DIR}/data/scenes.txt" "short;--scenes;${WORK}/short.txt")
  list(GET run 0 name)
  list(REMOVE_AT run 0)
  execute_process(COMMAND ${CAPTURE} --quiet ${run} --fps 10 --seconds 3 --png-sequence ${WORK}/${name}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name} capture: status ${rc}: ${err}")
  endif()
  file(GLOB frames ${WORK}/${name}/frame-*.png)
  list(LENGTH frames count-${name})
endforeach()
if(NOT count-own EQUAL 30 OR NOT count-file EQUAL 30 OR NOT count-short EQUAL 21)
  message(FATAL_ERROR "frames captured: ${count-own} of the demo, ${count-file} of its scenes from the file, "
                      "${count-short} of scenes ending at row 16; expected 30, 30 and 21")
endif()
foreach(frame 0 5 15 29)
  string(LENGTH "${frame}" digits)
  math(EXPR pad "6 - ${digits}")
  string(REPEAT "0" ${pad} zeros)
  set(png frame-${zeros}${frame}.png)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/own/${png} ${WORK}/file/${png} RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${png}: the demo's scenes read from data/scenes.txt draw otherwise than the built-in text")
  endif()
  if(frame GREATER 0 AND frame LESS 21)  # frame 0 is black in every run: nothing is drawn at 0 ms
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/own/${png} ${WORK}/short/${png}
                    RESULT_VARIABLE differ)
    if(NOT differ)
      message(FATAL_ERROR "${png}: the capture with other scenes draws the demo's own")
    endif()
  endif()
endforeach()
