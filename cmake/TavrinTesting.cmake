# tavrin_add_test(name SOURCES a.cpp ... LIBS lib ... [ENV VAR=value ...] [TIMEOUT s] [LABEL label])
# Every test is a Qt Test executable run offscreen, marked as a test-harness run. Its CTest label
# (run a slice with `ctest -L unit`) is LABEL, else the TAVRIN_TEST_LABEL of its directory:
#   unit    logic below the views: core services against the local service, the markdown engine
#   widget  views built offscreen: the theme, the markdown views, the application's widgets
#   e2e     the chat screen, a session or the program against the local service
function(tavrin_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT;LABEL" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  tavrin_target_defaults(${name})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(NOT T_LABEL)
    set(T_LABEL ${TAVRIN_TEST_LABEL})
  endif()
  if(NOT T_LABEL MATCHES "^(unit|widget|e2e)$")
    message(FATAL_ERROR "Test ${name} needs a label: unit, widget or e2e")
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "TAVRIN_TEST_RUNNER=1;QT_QPA_PLATFORM=offscreen;${T_ENV}"
    TIMEOUT ${T_TIMEOUT}
    LABELS ${T_LABEL})
endfunction()
