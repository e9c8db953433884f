# Writes the demo's browser page (index.html) at build time: the view's size and the texts' bounds
# from the constants the build printed from the headers, the flash windows' words as the configure
# step read them.
# Run with -DINPUT= -DOUTPUT= -DCONSTANTS= -DKU_FLASHES_GENERAL= -DKU_FLASHES_RED= -P.
# SPDX-License-Identifier: MIT
file(READ "${CONSTANTS}" constantsJson)
string(JSON KU_VIEW_WIDTH GET "${constantsJson}" constants viewWidth)
string(JSON KU_VIEW_HEIGHT GET "${constantsJson}" constants viewHeight)
string(JSON KU_MAX_SONG_BYTES GET "${constantsJson}" constants maxSongBytes)
string(JSON KU_MAX_SCENE_BYTES GET "${constantsJson}" constants maxSceneBytes)
configure_file("${INPUT}" "${OUTPUT}" @ONLY)
