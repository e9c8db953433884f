# kusolvanta-render's command line: refusals, the WAV header's bytes and writing to standard output.
cmake_minimum_required(VERSION 3.18)
include(${CMAKE_CURRENT_LIST_DIR}/../cli_cases.cmake)
set(out ${WORK}/cli-out)
file(REMOVE_RECURSE ${out})
file(MAKE_DIRECTORY ${out})
file(WRITE ${WORK}/bad-song.txt "bpm:125\ni1:saha,2,5,1,400,0\np1:c3\nt1:loop\n")

# A rejected or unreadable song or a bad request: a message, status 1 and no file.
ku_expect_refusals(PROGRAM ${RENDER} NAME kusolvanta-render CLEAN_DIR ${out} CASES
  "--song,${WORK}/bad-song.txt,--output,${out}/a.wav|bad-song.txt: line 4: track 1 starts with loop"
  "--song,${WORK}/missing.txt,--output,${out}/a.wav|cannot read song file"
  "--song,${WORK}/bad-song.txt|--output is required"
  "--seconds,-1,--output,${out}/a.wav|--seconds needs a number"
  "--bogus,--output,${out}/a.wav|unknown or incomplete option"
  "--output,${WORK}/no/such/dir/out.wav|cannot write")
# A renderer built around a rejected embedded song names it and writes nothing.
ku_expect_refusals(PROGRAM ${BAD_EMBEDDED_RENDER} NAME kusolvanta-render CLEAN_DIR ${out} CASES
  "--output,${out}/a.wav|embedded song: line 2: track 1 plays, but there is no instrument line i1")

# One second is 44 whole buffers of 4096 bytes after the 44 header bytes. The header, field by field:
# "RIFF", 36 + 180224, "WAVE", "fmt ", 16, PCM 1, 2 channels, 44100 Hz, 176400 bytes/s, 4 bytes
# per frame, 16 bits, "data", 180224; every number little-endian.
set(header "52494646" "24c00200" "57415645" "666d7420" "10000000" "0100" "0200" "44ac0000" "10b10200"
           "0400" "1000" "64617461" "00c00200")
string(JOIN "" header ${header})
execute_process(COMMAND ${RENDER} --seconds 1 --output ${out}/good.wav RESULT_VARIABLE rc)
file(SIZE ${out}/good.wav size)
file(READ ${out}/good.wav head LIMIT 44 HEX)
if(NOT rc EQUAL 0 OR NOT size EQUAL 180268 OR NOT head STREQUAL header)
  message(FATAL_ERROR "good render: status ${rc}, size ${size}, header\n  ${head}, expected\n  ${header}")
endif()

# --output - writes the same bytes to standard output, WAV or raw, and no file named after it.
foreach(format wav raw)
  set(flags --seconds 1)
  if(format STREQUAL raw)
    list(APPEND flags --raw)
  endif()
  execute_process(COMMAND ${RENDER} ${flags} --output ${out}/file.${format} RESULT_VARIABLE rcFile)
  execute_process(COMMAND ${RENDER} ${flags} --output - OUTPUT_FILE ${out}/stdout.${format}
                  WORKING_DIRECTORY ${out} RESULT_VARIABLE rc)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${out}/stdout.${format} ${out}/file.${format}
                  RESULT_VARIABLE differ)
  if(NOT rcFile EQUAL 0 OR NOT rc EQUAL 0 OR differ OR EXISTS ${out}/- OR EXISTS ${out}/-.part)
    message(FATAL_ERROR "--output - (${format}): status ${rc} (file: ${rcFile}), differs from the file: ${differ}")
  endif()
endforeach()
file(REMOVE_RECURSE ${out})
