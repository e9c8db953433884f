# Writes the generated constants (JSON and JavaScript module) from the generator's output, each whole
# or not at all. Called with -DGENERATOR=... -DRUNNER=... (empty, or node for WebAssembly) -DJSON=... -DMODULE=...
# SPDX-License-Identifier: MIT
foreach(form json module)
  execute_process(COMMAND ${RUNNER} ${GENERATOR} --${form}
    OUTPUT_VARIABLE text RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "kusolvanta-constants --${form} failed (${result}): ${error}")
  endif()
  string(TOUPPER ${form} var)
  file(WRITE ${${var}}.tmp "${text}")
  file(RENAME ${${var}}.tmp ${${var}})
endforeach()
