# The distribution's hardening flags (stack protector, fortified libc calls, read-only relocations
# bound at start), as Debian's dpkg-buildflags gives them with hardening=+all.
# SPDX-License-Identifier: MIT
#
# Only the hardening flags are taken: optimisation and debug information stay with the build type.
# Fortified calls need optimisation, so a Debug build goes without them. The flags change no
# floating-point arithmetic.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  return()
endif()
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS} --get ${kind}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    separate_arguments(buildflags_${kind} UNIX_COMMAND "${flags}")
  endif()
endforeach()
foreach(flag IN LISTS buildflags_CPPFLAGS)
  if(flag MATCHES "^-D_FORTIFY_SOURCE=")
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
  endif()
endforeach()
foreach(flag IN LISTS buildflags_CXXFLAGS)
  if(flag MATCHES "^-fstack-(protector|clash)|^-fcf-protection|^-Wformat|^-Werror=format-security")
    add_compile_options(${flag})
  endif()
endforeach()
foreach(flag IN LISTS buildflags_LDFLAGS)
  if(flag MATCHES "^-Wl,-z,(relro|now)$")
    add_link_options(${flag})
  endif()
endforeach()
