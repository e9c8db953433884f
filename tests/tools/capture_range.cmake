# kusolvanta-capture --from/--to: the frames and sound of a range are those of a whole capture there.
# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.18)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
find_program(FFMPEG ffmpeg REQUIRED)
find_program(CMP cmp REQUIRED)

# At 240 fps the frame gate leaves every other frame or two undrawn; frame 121 is one of them, so
# the range starts on a picture drawn before it (frame 120), which it must still show.
set(fps 240)
set(first 121)
set(end 144)
foreach(run "whole;--seconds;0.6" "range;--from;0.50416;--to;0.6")
  list(GET run 0 name)
  list(REMOVE_AT run 0)
  execute_process(COMMAND ${CAPTURE} --quiet ${run} --fps ${fps} --png-sequence ${WORK}/${name}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name} capture: status ${rc}: ${err}")
  endif()
endforeach()

math(EXPR count "${end} - ${first}")
file(GLOB pngs ${WORK}/range/*.png)
list(LENGTH pngs pngCount)
if(NOT pngCount EQUAL count)
  message(FATAL_ERROR "the range has ${pngCount} frames, not ${count}")
endif()
execute_process(COMMAND ${FFMPEG} -v error -start_number ${first} -i ${WORK}/whole/frame-%06d.png -frames:v ${count}
                        -f rawvideo -pix_fmt rgb24 -y ${WORK}/whole.rgb RESULT_VARIABLE rc1)
execute_process(COMMAND ${FFMPEG} -v error -i ${WORK}/range/frame-%06d.png
                        -f rawvideo -pix_fmt rgb24 -y ${WORK}/range.rgb RESULT_VARIABLE rc2)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/whole.rgb ${WORK}/range.rgb RESULT_VARIABLE differ)
file(SIZE ${WORK}/range.rgb rgbBytes)
math(EXPR expectedRgb "${count} * 640 * 480 * 3")
if(NOT rc1 EQUAL 0 OR NOT rc2 EQUAL 0 OR differ OR NOT rgbBytes EQUAL expectedRgb)
  message(FATAL_ERROR "the range's pictures differ from frames ${first} to ${end} of the whole capture "
                      "(decoding ${rc1} ${rc2}, ${rgbBytes} bytes)")
endif()
file(READ ${WORK}/range.rgb firstPicture LIMIT 921600 HEX)
string(REGEX MATCH "[1-9a-f]" lit "${firstPicture}")
if(NOT lit)
  message(FATAL_ERROR "the range's first picture is black: the comparison shows nothing")
endif()

# The sound: audio frame n * 44100 / fps, rounded, starts video frame n.
math(EXPR audioFirst "(${first} * 44100 * 2 + ${fps}) / (2 * ${fps})")
math(EXPR audioEnd "(${end} * 44100 * 2 + ${fps}) / (2 * ${fps})")
math(EXPR skip "44 + ${audioFirst} * 4")
math(EXPR bytes "(${audioEnd} - ${audioFirst}) * 4")
file(SIZE ${WORK}/range/soundtrack.wav wavBytes)
execute_process(COMMAND ${CMP} -i ${skip}:44 -n ${bytes} ${WORK}/whole/soundtrack.wav ${WORK}/range/soundtrack.wav
                RESULT_VARIABLE same OUTPUT_VARIABLE where)
math(EXPR expectedWav "44 + ${bytes}")
if(NOT same EQUAL 0 OR NOT wavBytes EQUAL expectedWav)
  message(FATAL_ERROR "the range's soundtrack (${wavBytes} bytes, want ${expectedWav}) is not the whole one's "
                      "samples ${audioFirst} to ${audioEnd}: ${where}")
endif()
