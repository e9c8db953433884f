# kusolvanta-render's command line: refusals, warnings, the WAV header's bytes and writing to standard output.
# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.18)
include(${CMAKE_CURRENT_LIST_DIR}/../cli_cases.cmake)
set(out ${WORK}/cli-out)
file(REMOVE_RECURSE ${out})
file(MAKE_DIRECTORY ${out})
file(WRITE ${WORK}/bad-song.txt "bpm:125\ni1:saha,2,5,1,400,0\np1:c3\nt1:loop\n")
file(WRITE ${WORK}/fast-song.txt "bpm:fast\ni1:saha,2,5,1,400,0\np1:c3\nt1:p1\n")

# A rejected or unreadable song (with the reason) or an unwritable output: one line, status 1 and
# no file; a bad command line: one line that points to --help, status 2.
ku_expect_refusals(PROGRAM ${RENDER} NAME kusolvanta-render CLEAN_DIR ${out} ONE_LINE CASES
  "--song,${WORK}/bad-song.txt,--output,${out}/a.wav|bad-song.txt: line 4: track 1 starts with loop"
  "--song,${WORK}/missing.txt,--output,${out}/a.wav|cannot read song file ${WORK}/missing.txt: No such file or directory\n"
  "--song,${WORK},--output,${out}/a.wav|cannot read song file ${WORK}: it is a folder, not a song file\n"
  "--song,${WORK}/fast-song.txt,--output,${out}/a.wav|fast-song.txt: line 1: the tempo \"fast\" is not a number"
  "--output,${WORK}/no/such/dir/out.wav|cannot write ${WORK}/no/such/dir/out.wav: No such file or directory"
  "--song,${WORK}/bad-song.txt|--output is required \\(try --help\\)\n|2"
  "--seconds,-1,--output,${out}/a.wav|--seconds needs a number above 0 and at most 43200 \\(try --help\\)\n|2"
  "--seconds,43201,--output,${out}/a.wav|--seconds needs a number above 0 and at most 43200|2"
  "--output,${out}/a.wav,--song|--song needs a value \\(try --help\\)\n|2"
  "--bogus,--output,${out}/a.wav|unknown option: --bogus \\(try --help\\)\n|2")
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

# A song with likely mistakes plays, with one warning per mistake naming its line, and the level
# line ends the run; --quiet silences both.
set(song ${WORK}/warned-song.txt)
file(WRITE ${song} "bpm:125\ni1:saha,2,5,1,400,0\np1:c3,x3\nt1:p1\n")
execute_process(COMMAND ${RENDER} --song ${song} --seconds 1 --output ${out}/warned.wav RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${out}/warned.wav
   OR NOT err MATCHES "^kusolvanta-render: ${song}: line 3: warning: \"x3\" is not a note or command and plays as an empty row\nkusolvanta-render: mix peak -[0-9.]+ dBFS, no sample clipped\n$")
  message(FATAL_ERROR "song with a warning: status ${rc}, stderr '${err}'")
endif()
execute_process(COMMAND ${RENDER} --song ${song} --seconds 1 --quiet --output ${out}/quiet.wav RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "--quiet: status ${rc}, stderr '${err}'")
endif()
file(REMOVE_RECURSE ${out})
