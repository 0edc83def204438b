# tavrin_add_benchmark(name SOURCES a.cpp ... LIBS lib ...)
# A Google Benchmark program over the project's libraries; run it from the build directory
# (bench/<name>), it is no test.
function(tavrin_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  tavrin_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
