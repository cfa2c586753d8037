# kestrin_missing(<what> <what goes without it> <Debian package>)
#
# Reports a tool or library that configure did not find. Outside CI the
# build goes on without the parts that need it, saying which and why; under
# CI=true (as .ci/run sets) it stops, so that a green run never means tests
# that quietly did not run.
include_guard(GLOBAL)

function(kestrin_missing what left_out package)
  set(text "${what} was not found, so ${left_out}: install the Debian package "
           "${package} (scripts/install-deps does)")
  string(JOIN "" text ${text})
  if("$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "${text}. CI=true leaves nothing out.")
  endif()
  message(WARNING "${text}.")
endfunction()
