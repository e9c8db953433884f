# The browser page: build-web/web/ holds index.html, kusolvanta.js and kusolvanta.wasm, ready for any static host,
# and demo-file.html, the same page with its engine inside: the template of the playground's "Download demo".
# SPDX-License-Identifier: MIT
set(webDir ${CMAKE_BINARY_DIR}/web)
# At most 32 MiB of WebAssembly memory, fixed: the demo page's sample pool (src/synth/CMakeLists.txt),
# 1.5 MiB of disc mask, the music record, a small stack and the GL emulation's buffers.
set(KU_WEB_MEMORY_MIB 16 CACHE STRING "WebAssembly memory of the browser page in MiB (at most 32)")

add_executable(kusolvanta web.cpp)
target_link_libraries(kusolvanta PRIVATE kusolvanta_visuals kusolvanta_scene_file kusolvanta_synth kusolvanta_song kusolvanta_platform)
target_compile_options(kusolvanta PRIVATE -sUSE_SDL=1)
target_link_options(kusolvanta PRIVATE
  -sUSE_SDL=1
  -sLEGACY_GL_EMULATION=1
  -sINITIAL_MEMORY=${KU_WEB_MEMORY_MIB}MB
  -sALLOW_MEMORY_GROWTH=0
  -sTOTAL_STACK=1MB
  -sENVIRONMENT=web
  -sEXPORTED_FUNCTIONS=_main,_malloc,_startDemo,_demoPress,_demoSampleCounter,_demoFramesDrawn,_demoQuitRequested,_demoReduceFlashes,_demoAudioLatencyMs,_free,_demoTakeSong,_demoTakeScenes,_demoRefusal,_demoOwnTexts,_demoSongText,_demoSceneText,_demoSceneCount,_demoTimelineEnd
  -sEXPORTED_RUNTIME_METHODS=lengthBytesUTF8,stringToUTF8,UTF8ToString)
set_target_properties(kusolvanta PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${webDir})
# The page: its canvas has the view's size (from the generated constants), and its warning takes
# the flash windows from data/flash-windows.txt.
add_custom_command(OUTPUT ${webDir}/index.html
  COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/index.html -DOUTPUT=${webDir}/index.html
          -DCONSTANTS=${PROJECT_BINARY_DIR}/kusolvanta-constants.json
          "-DKU_FLASHES_GENERAL=${KU_FLASHES_GENERAL}" "-DKU_FLASHES_RED=${KU_FLASHES_RED}"
          -P ${PROJECT_SOURCE_DIR}/cmake/web_page.cmake
  DEPENDS index.html ${PROJECT_BINARY_DIR}/kusolvanta-constants.json ${PROJECT_SOURCE_DIR}/cmake/web_page.cmake
          ${PROJECT_SOURCE_DIR}/data/flash-windows.txt ${PROJECT_SOURCE_DIR}/src/driver/flash-warning.html
  COMMENT "Writing the demo's page"
  VERBATIM)
add_custom_target(web_page ALL DEPENDS ${webDir}/index.html)
add_dependencies(web_page constants)

# One file that plays from the disk: the page with the engine deflated inside and an empty block for
# the song and scenes, which the playground fills.
find_program(NODE node REQUIRED)
add_custom_command(OUTPUT ${webDir}/demo-file.html
  COMMAND ${NODE} ${CMAKE_CURRENT_SOURCE_DIR}/make-demo-file.mjs ${webDir}/index.html ${webDir}/kusolvanta.js
          ${webDir}/kusolvanta.wasm ${CMAKE_CURRENT_SOURCE_DIR}/demo-file-loader.js ${webDir}/demo-file.html
  DEPENDS kusolvanta ${webDir}/index.html make-demo-file.mjs demo-file.mjs demo-file-loader.js
  COMMENT "Writing the downloaded demo's template")
add_custom_target(demo_file ALL DEPENDS ${webDir}/demo-file.html)
add_dependencies(demo_file web_page)
