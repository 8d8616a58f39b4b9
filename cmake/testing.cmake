# tesmo_discover_tests(<target> TIMEOUT <seconds> [CONCURRENT <filter>])
# Registers the GoogleTest cases of <target> with CTest. The cases that the
# GoogleTest filter CONCURRENT selects (patterns joined by ':') are those that
# run threads; they get the label "concurrent", which scripts/tsan.sh runs
# under ThreadSanitizer. Name a suite there when it starts to run threads.
function(tesmo_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT;CONCURRENT" "")
  if(arg_CONCURRENT)
    gtest_discover_tests(${target} TEST_FILTER "${arg_CONCURRENT}" DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT ${arg_TIMEOUT} LABELS concurrent)
    gtest_discover_tests(${target} TEST_FILTER "-${arg_CONCURRENT}" DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT ${arg_TIMEOUT})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${arg_TIMEOUT})
  endif()
endfunction()
