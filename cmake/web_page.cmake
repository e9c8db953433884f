# Writes a browser page (the demo's index.html, the playground's play.html) at build time: the
# view's size and the texts' bounds from the constants the build printed from the headers, and the
# photosensitivity warning (src/driver/flash-warning.html, one text for both pages) with the flash
# windows' words as the configure step read them.
# Run with -DINPUT= -DOUTPUT= -DCONSTANTS= -DKU_FLASHES_GENERAL= -DKU_FLASHES_RED= -P.
# SPDX-License-Identifier: MIT
file(READ "${CONSTANTS}" constantsJson)
string(JSON KU_VIEW_WIDTH GET "${constantsJson}" constants viewWidth)
string(JSON KU_VIEW_HEIGHT GET "${constantsJson}" constants viewHeight)
string(JSON KU_MAX_SONG_BYTES GET "${constantsJson}" constants maxSongBytes)
string(JSON KU_MAX_SCENE_BYTES GET "${constantsJson}" constants maxSceneBytes)
file(READ "${CMAKE_CURRENT_LIST_DIR}/../src/driver/flash-warning.html" KU_FLASH_WARNING)
string(REGEX REPLACE "^(<!--[^\n]*-->\n)+" "" KU_FLASH_WARNING "${KU_FLASH_WARNING}")  # its own header
string(STRIP "${KU_FLASH_WARNING}" KU_FLASH_WARNING)
string(CONFIGURE "${KU_FLASH_WARNING}" KU_FLASH_WARNING @ONLY)
configure_file("${INPUT}" "${OUTPUT}" @ONLY)
