# The browser page: build-web/web/ holds index.html, kusolvanta.js and kusolvanta.wasm, ready for any static host.
# SPDX-License-Identifier: MIT
set(webDir ${CMAKE_BINARY_DIR}/web)
# At most 32 MiB of WebAssembly memory, fixed: 4 MiB of sample pool, 1.5 MiB of disc mask, the
# music record, a small stack and the GL emulation's buffers.
set(KU_WEB_MEMORY_MIB 16 CACHE STRING "WebAssembly memory of the browser page in MiB (at most 32)")

add_executable(kusolvanta web.cpp)
target_link_libraries(kusolvanta PRIVATE kusolvanta_visuals kusolvanta_synth kusolvanta_song)
target_compile_options(kusolvanta PRIVATE -sUSE_SDL=1)
target_link_options(kusolvanta PRIVATE
  -sUSE_SDL=1
  -sLEGACY_GL_EMULATION=1
  -sINITIAL_MEMORY=${KU_WEB_MEMORY_MIB}MB
  -sALLOW_MEMORY_GROWTH=0
  -sTOTAL_STACK=1MB
  -sENVIRONMENT=web
  -sEXPORTED_FUNCTIONS=_main,_malloc,_startDemo,_demoPress,_demoSampleCounter,_demoFramesDrawn,_demoQuitRequested,_demoReduceFlashes,_demoAudioLatencyMs)
set_target_properties(kusolvanta PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${webDir})
# Copied at configure time, and again whenever it changes.
# The warning takes its flash windows from data/flash-windows.txt.
configure_file(index.html ${webDir}/index.html @ONLY)
