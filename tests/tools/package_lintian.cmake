# lintian on the .deb: no error, no warning and no hardening asked for (the package's overrides, data/lintian, give reasons).
# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.18)
file(GLOB debs ${DEB_DIR}/kusolvanta_*.deb)
find_program(LINTIAN lintian REQUIRED)
execute_process(COMMAND ${LINTIAN} --fail-on none --display-info --show-overrides ${debs}
                OUTPUT_VARIABLE report ERROR_VARIABLE errors RESULT_VARIABLE rc)
message("${report}")
# Errors and warnings, and the informational hardening tags (the build takes Debian's flags).
string(REGEX MATCHALL "(^|\n)([EW]: [^\n]*|I: [^\n]*hardening-[^\n]*)" findings "${report}")
if(NOT rc EQUAL 0 OR findings)
  message(FATAL_ERROR "lintian (status ${rc}) ${errors}reports:${findings}")
endif()
