# kestrin_add_gtest(<target> PREFIX <prefix> SOURCES <file>...
#                   [LIBRARIES <library>...] [INCLUDES <dir>...]
#                   [LABEL <label>] [TIMEOUT <seconds>])
#
# A GoogleTest program and its cases as tests named <prefix><Suite>.<Case>,
# linked with GoogleTest's main and the shared tests/support/. Discovery
# runs the program once after each build; under the sanitizers it starts
# slowly, hence the generous bound. LABEL names the part under test, for
# ctest -L. TIMEOUT bounds each case, for programs whose cases wait on real
# processes; the others keep ctest's default.
include_guard(GLOBAL)
include(GoogleTest)

function(kestrin_add_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX;LABEL;TIMEOUT" "SOURCES;LIBRARIES;INCLUDES")
  if(NOT arg_PREFIX OR NOT arg_SOURCES OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kestrin_add_gtest(${target}) needs PREFIX and SOURCES and takes "
                        "no other words: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${target} ${arg_SOURCES})
  target_include_directories(${target} PRIVATE ${arg_INCLUDES})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} kestrin_test_support
                        GTest::gtest_main)

  set(properties "")
  if(arg_LABEL)
    list(APPEND properties LABELS ${arg_LABEL})
  endif()
  if(arg_TIMEOUT)
    list(APPEND properties TIMEOUT ${arg_TIMEOUT})
  endif()
  if(properties)
    list(PREPEND properties PROPERTIES)
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "${arg_PREFIX}" DISCOVERY_TIMEOUT 30 ${properties})
endfunction()
