# tavrin_add_test(name SOURCES a.cpp ... LIBS lib ... [ENV VAR=value ...] [TIMEOUT s])
# Every test is a Qt Test executable run offscreen, marked as a test-harness run.
function(tavrin_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  tavrin_target_defaults(${name})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "TAVRIN_TEST_RUNNER=1;QT_QPA_PLATFORM=offscreen;${T_ENV}"
    TIMEOUT ${T_TIMEOUT})
endfunction()
