# Unpacked into a temporary root, the package's demo runs headless to its end and its capture
# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.18)
# tool records a second of it.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(GLOB debs ${DEB_DIR}/kusolvanta_*.deb)
find_program(DPKG dpkg REQUIRED)
execute_process(COMMAND ${DPKG} -x ${debs} ${WORK}/root RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg -x: status ${rc}")
endif()
set(bin ${WORK}/root/usr/bin)
set(games ${WORK}/root/usr/games)

# The disk driver with no delay mixes as fast as it can, so the timeline (which follows the
# mixed audio) reaches its end in seconds; the windowed alias exercises the packaged link. The
# private Xvfb picks its own free display, so runs beside other X servers never meet the wrong one.
execute_process(COMMAND ${CMAKE_COMMAND} -E env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=${WORK}/sound.raw
                        SDL_DISKAUDIODELAY=0
                        ${CMAKE_CURRENT_LIST_DIR}/../e2e/with-xvfb.sh ${games}/kusolvantaw
                RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 240)
# The timeline ends once 5,761,792 frames (4 bytes each) have been mixed.
set(soundBytes 0)
if(EXISTS ${WORK}/sound.raw)
  file(SIZE ${WORK}/sound.raw soundBytes)
endif()
if(NOT rc EQUAL 0 OR soundBytes LESS 23047168)
  message(FATAL_ERROR "installed kusolvantaw: status ${rc}, ${soundBytes} sound bytes (want at least "
                      "23047168, the whole timeline): ${err}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY ${bin}/kusolvanta-capture --quiet --seconds 1
                        --output ${WORK}/second.mp4
                RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 240)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/second.mp4)
  message(FATAL_ERROR "installed kusolvanta-capture: status ${rc}: ${err}")
endif()
file(REMOVE ${WORK}/sound.raw)
