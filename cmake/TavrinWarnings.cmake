# Warnings and sanitizers for the project's own targets only.
function(tavrin_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TAVRIN_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # With sanitizer instrumentation g++ can no longer follow std::optional's engaged flag and
    # reports every move or copy of an empty optional<QString>/optional<Json> as a read of an
    # uninitialised value (a known false positive of its flow analysis). Plain builds of the same
    # code keep the warning, so only the sanitizer builds go without it.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(TAVRIN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
endfunction()

if(TAVRIN_SANITIZE)
  add_compile_options(-fsanitize=${TAVRIN_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TAVRIN_SANITIZE})
endif()
