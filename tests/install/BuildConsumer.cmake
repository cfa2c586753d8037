# Configures, builds and runs one consumer program against an installed
# prefix, then builds and runs it once more as docs/engine.md tells users to:
# the compiler with what `pkg-config --cflags --libs` prints.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${BINARY})
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${PREFIX}
    -DCMAKE_CXX_FLAGS=${CXX_FLAGS}
    -DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS})
run(${CMAKE_COMMAND} --build ${BINARY})
run(${BINARY}/consumer)
run(${BINARY}/consumer_pkgconfig)

set(ENV{PKG_CONFIG_PATH} ${PREFIX}/lib/pkgconfig:${PREFIX}/lib/x86_64-linux-gnu/pkgconfig)
execute_process(COMMAND pkg-config --cflags --libs --print-errors ${PACKAGE}
  RESULT_VARIABLE result OUTPUT_VARIABLE flags ERROR_VARIABLE err
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know ${PACKAGE}: ${err}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(linker_flags UNIX_COMMAND "${LINKER_FLAGS}")
run(${CXX} -std=c++20 ${cxx_flags} ${SOURCE}/main.cpp -o ${BINARY}/consumer_by_hand ${flags}
    ${linker_flags})
# The prefix is no system library folder, so the loader is told of it.
set(ENV{LD_LIBRARY_PATH} ${PREFIX}/lib:${PREFIX}/lib/x86_64-linux-gnu)
run(${BINARY}/consumer_by_hand)
