# The .deb: its exact file list, control fields, a valid launcher whose icon and programs are in
# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.18)
# the package, valid AppStream data, a machine-readable copyright file and clean manual pages.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(GLOB debs ${DEB_DIR}/kusolvanta_*.deb)
list(LENGTH debs n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "expected one package in ${DEB_DIR}, found: ${debs}")
endif()
find_program(DPKG_DEB dpkg-deb REQUIRED)
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate REQUIRED)
find_program(GROFF groff REQUIRED)
find_program(GZIP gzip REQUIRED)

execute_process(COMMAND ${DPKG_DEB} --contents ${debs} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
# Files and links only (directories end in /), as "path" or "path -> target" below /usr.
string(REGEX MATCHALL "\\./usr/[^\n]*[^/\n]\n" lines "${listing}")
set(entries)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^\\./usr/|\n$" "" line "${line}")
  list(APPEND entries "${line}")
endforeach()
list(SORT entries)
set(expected
  "bin/kusolvanta-capture"
  "bin/kusolvanta-play"
  "bin/kusolvanta-render"
  "games/kusolvanta"
  "games/kusolvantaw -> kusolvanta"
  "share/applications/kusolvanta.desktop"
  "share/doc/kusolvanta/changelog.gz"
  "share/doc/kusolvanta/copyright"
  "share/icons/hicolor/256x256/apps/kusolvanta.png"
  "share/icons/hicolor/48x48/apps/kusolvanta.png"
  "share/lintian/overrides/kusolvanta"
  "share/man/man1/kusolvanta-capture.1.gz"
  "share/man/man1/kusolvanta-play.1.gz"
  "share/man/man1/kusolvanta-render.1.gz"
  "share/man/man5/kusolvanta-scenes.5.gz"
  "share/man/man5/kusolvanta-song.5.gz"
  "share/man/man6/kusolvanta.6.gz"
  "share/man/man6/kusolvantaw.6.gz -> kusolvanta.6.gz"
  "share/metainfo/org.example.kusolvanta.metainfo.xml")
if(NOT rc EQUAL 0 OR NOT entries STREQUAL expected)
  string(REPLACE ";" "\n  " entries "${entries}")
  message(FATAL_ERROR "package files (status ${rc}):\n  ${entries}")
endif()

# Each field: name | a regular expression its value must match.
set(fields
  "Package|^kusolvanta$"
  "Section|^games$"
  "Architecture|^[a-z0-9]+$"
  "Maintainer|^[^<]+ <[^@>]+@[^>]+>$"
  "Depends|libsdl1.2debian"
  "Depends|libgl1"
  "Depends|libc6 \\(>= "
  "Depends|libstdc\\+\\+6"
  "Depends|libgcc-s1"
  "Recommends|^ffmpeg$"
  "Description|^self-running audiovisual demo")
foreach(field IN LISTS fields)
  string(REPLACE "|" ";" field "${field}")
  list(GET field 0 name)
  list(GET field 1 pattern)
  execute_process(COMMAND ${DPKG_DEB} --field ${debs} ${name} OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "\n.*" "" value "${value}")
  if(NOT value MATCHES "${pattern}")
    message(FATAL_ERROR "control field ${name}: '${value}' does not match '${pattern}'")
  endif()
endforeach()

execute_process(COMMAND ${DPKG_DEB} -x ${debs} ${WORK}/root RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -x: status ${rc}")
endif()
set(usr ${WORK}/root/usr)
set(launcher ${usr}/share/applications/kusolvanta.desktop)
execute_process(COMMAND ${DESKTOP_FILE_VALIDATE} ${launcher} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR out)
  message(FATAL_ERROR "desktop-file-validate (status ${rc}):\n${out}")
endif()
# The launcher's icon and every program it starts are in the package.
file(STRINGS ${launcher} lines REGEX "^(Icon|Exec)=")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[A-Za-z]+=([^ ]+).*" "\\1" name "${line}")
  if(line MATCHES "^Icon=" AND NOT EXISTS ${usr}/share/icons/hicolor/48x48/apps/${name}.png)
    message(FATAL_ERROR "the launcher's ${line} is not an installed icon")
  elseif(line MATCHES "^Exec=" AND NOT EXISTS ${usr}/games/${name})
    message(FATAL_ERROR "the launcher's ${line} is not an installed program")
  endif()
endforeach()

# AppStream: the metainfo file and the launcher it names pass appstreamcli's checks, so software
# centres list the demo.
find_program(APPSTREAMCLI appstreamcli REQUIRED)
execute_process(COMMAND ${APPSTREAMCLI} validate-tree --no-net --pedantic ${WORK}/root
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "appstreamcli validate-tree (status ${rc}):\n${out}")
endif()

# The copyright file is machine-readable (DEP-5) and carries the licence of LICENSE.
file(READ ${usr}/share/doc/kusolvanta/copyright copyright)
foreach(phrase "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
               "\nFiles: \\*\nCopyright: [0-9]+" "\nLicense: MIT\n" "\n Permission is hereby granted")
  if(NOT copyright MATCHES "${phrase}")
    message(FATAL_ERROR "the copyright file lacks '${phrase}':\n${copyright}")
  endif()
endforeach()

# The pages format cleanly, and the demo's page tells of both ways to get a window and of fewer flashes.
foreach(page man6/kusolvanta.6 man1/kusolvanta-render.1 man1/kusolvanta-play.1 man1/kusolvanta-capture.1
             man5/kusolvanta-song.5 man5/kusolvanta-scenes.5)
  execute_process(COMMAND ${GZIP} -dc ${usr}/share/man/${page}.gz
                  COMMAND ${GROFF} -man -Tutf8 -ww -rLL=80n -P-cbou
                  OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR warnings OR NOT text MATCHES "NAME")
    message(FATAL_ERROR "${page} (status ${rc}) warns:\n${warnings}")
  endif()
  set(text_${page} "${text}")
endforeach()
string(REGEX REPLACE "[ \n]+" " " demoPage "${text_man6/kusolvanta.6}")
foreach(phrase "kusolvanta \\[--reduce-flashes\\] \\[--song FILE\\] \\[--scenes FILE\\] \\[-w\\]" "kusolvantaw" "ends in the letter w" "WARNING The demo flashes brightly"
               "Play with fewer flashes")
  if(NOT demoPage MATCHES "${phrase}")
    message(FATAL_ERROR "kusolvanta.6 does not say '${phrase}'")
  endif()
endforeach()

# The pages are one edition (one date); the demo's and the song format's SEE ALSO name the tools
# that go with them; the changelog names every program.
set(seeAlso_kusolvanta.6 kusolvanta-render kusolvanta-play kusolvanta-capture kusolvanta-song kusolvanta-scenes)
set(seeAlso_kusolvanta-scenes.5 kusolvanta kusolvanta-capture kusolvanta-song)
set(seeAlso_kusolvanta-song.5 kusolvanta-render kusolvanta-play kusolvanta)
set(seeAlso_kusolvanta-play.1 kusolvanta-render kusolvanta-song kusolvanta)
set(dates)
foreach(page kusolvanta.6 kusolvanta-render.1 kusolvanta-play.1 kusolvanta-capture.1 kusolvanta-song.5
             kusolvanta-scenes.5)
  string(REGEX MATCH "[0-9]$" section ${page})
  execute_process(COMMAND ${GZIP} -dc ${usr}/share/man/man${section}/${page}.gz OUTPUT_VARIABLE source)
  string(REGEX MATCH "\n\\.TH [^ ]+ [0-9] ([0-9-]+)" _ "${source}")
  list(APPEND dates "${CMAKE_MATCH_1}")
  string(REGEX MATCH "\\.SH SEE ALSO.*" seeAlso "${source}")
  string(REPLACE "\\-" "-" seeAlso "${seeAlso}")
  foreach(name IN LISTS seeAlso_${page})
    if(NOT seeAlso MATCHES "\\.BR ${name} \\(")
      message(FATAL_ERROR "${page}: SEE ALSO does not name ${name}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES dates)
list(LENGTH dates editions)
if(NOT editions EQUAL 1)
  message(FATAL_ERROR "the manual pages carry different dates: ${dates}")
endif()
execute_process(COMMAND ${GZIP} -dc ${usr}/share/doc/kusolvanta/changelog.gz OUTPUT_VARIABLE changelog)
foreach(program kusolvanta-render kusolvanta-play kusolvanta-capture)
  if(NOT changelog MATCHES "${program}")
    message(FATAL_ERROR "the changelog does not name ${program}:\n${changelog}")
  endif()
endforeach()
