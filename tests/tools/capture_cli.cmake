# kusolvanta-capture refuses bad requests with one line, status 2 for a bad command line and 1 for
# anything else, and leaves no file behind.
# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.18)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/out ${WORK}/no-ffmpeg ${WORK}/full/frames ${WORK}/full/dir.mp4)
file(WRITE ${WORK}/full/frames/keep.txt "not ours")
find_program(TIMEOUT timeout REQUIRED)

include(${CMAKE_CURRENT_LIST_DIR}/../cli_cases.cmake)
set(out ${WORK}/out)
ku_expect_refusals(PROGRAM ${CAPTURE} NAME kusolvanta-capture CLEAN_DIR ${out} ONE_LINE CASES
  "--bogus,--output,${out}/a.mp4|unknown option: --bogus.* \\(try --help\\)\n|2"
  "--output,${out}/a.avi|--output must end in .mp4.* \\(try --help\\)\n|2"
  "--fps,0,--output,${out}/a.mp4|--fps needs a whole number.* \\(try --help\\)\n|2"
  "--fps,60x,--output,${out}/a.mp4|--fps needs a whole number.* \\(try --help\\)\n|2"
  "--height,500,--output,${out}/a.mp4|--height needs a multiple of 6.* \\(try --help\\)\n|2"
  "--seconds,-1,--output,${out}/a.mp4|--seconds needs a number.* \\(try --help\\)\n|2"
  "--from,5,--to,3,--output,${out}/a.mp4|--to must come after --from.* \\(try --help\\)\n|2"
  "--to,3,--seconds,2,--output,${out}/a.mp4|give --to or --seconds, not both.* \\(try --help\\)\n|2"
  "--from,200,--output,${out}/a.mp4|--from 200 is at or after the end"
  "--crf,52,--output,${out}/a.mp4|--crf needs a whole number.* \\(try --help\\)\n|2"
  "--preset,warp,--output,${out}/a.mp4|--preset needs an x264 preset.* \\(try --help\\)\n|2"
  "--seconds,1|give exactly one of --output FILE and --png-sequence DIR.* \\(try --help\\)\n|2"
  "--output,${out}/a.mp4,--png-sequence,${out}/frames|give exactly one of.* \\(try --help\\)\n|2"
  "--output|--output needs a value.* \\(try --help\\)\n|2"
  "--output=|--output needs a file name.* \\(try --help\\)\n|2"
  "--fps=0,--output=${out}/a.mp4|--fps needs a whole number.* \\(try --help\\)\n|2"
  "--sec=-1,--output,${out}/a.mp4|--seconds needs a number.* \\(try --help\\)\n|2"
  "--seconds=43201,--output,${out}/a.mp4|--seconds needs a number above 0 and at most 43200 \\(try --help\\)\n|2"
  "--f,1,--output,${out}/a.mp4|ambiguous option: --f \\(try --help\\)\n|2"
  "--xvfb=yes,--output,${out}/a.mp4|--xvfb takes no value \\(try --help\\)\n|2"
  "--output,${out}/a.mp4,extra|unexpected argument: extra \\(try --help\\)\n|2"
  "--output,${out}/a.mp4,--song|--song needs a value.* \\(try --help\\)\n|2"
  "--song,${WORK}/no-such-song.txt,--output,${out}/a.mp4|${WORK}/no-such-song.txt: No such file or directory"
  "--ffmpeg,${WORK}/no-ffmpeg/ffmpeg,--output,${out}/a.mp4|cannot find ${WORK}/no-ffmpeg/ffmpeg"
  "${CMAKE_COMMAND},-E,env,PATH=${WORK}/no-ffmpeg,@,--output,${out}/a.mp4|cannot find ffmpeg: install"
  "${CMAKE_COMMAND},-E,env,--unset=SDL_VIDEODRIVER,DISPLAY=:987,@,--output,${out}/a.mp4|cannot open the display :987"
  "--output,${WORK}/no/such/dir/a.mp4|cannot write ${WORK}/no/such/dir/a.mp4"
  "--output,${WORK}/full/dir.mp4|cannot write ${WORK}/full/dir.mp4: it is a directory"
  "--png-sequence,${WORK}/full/frames|cannot write ${WORK}/full/frames: it exists"
  # ffmpeg that dies at once: the capture notices the broken pipe and cleans up.
  "--ffmpeg,/bin/false,--seconds,1,--output,${out}/a.mp4|ffmpeg failed while encoding the pictures"
  # Stopped by SIGTERM in the middle of a whole-demo capture.
  "${TIMEOUT},--preserve-status,-s,TERM,4,@,--quiet,--output,${out}/a.mp4|interrupted by SIGTERM|143"
  "${TIMEOUT},--preserve-status,-s,HUP,4,@,--quiet,--output,${out}/a.mp4|interrupted by SIGHUP|129")

# --help documents every option the command line accepts.
execute_process(COMMAND ${CAPTURE} --help RESULT_VARIABLE rc OUTPUT_VARIABLE help)
foreach(option --output --png-sequence --fps --height --seconds --from --to --preset --crf --song --xvfb --ffmpeg --quiet --help
               Xvfb DISPLAY)
  if(NOT rc EQUAL 0 OR NOT help MATCHES "${option}")
    message(FATAL_ERROR "--help (status ${rc}) does not mention ${option}")
  endif()
endforeach()
