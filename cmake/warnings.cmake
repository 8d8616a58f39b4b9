# Warning flags applied PRIVATE to every target of the project.
set(TESMO_WARNING_FLAGS
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
  -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough)

function(tesmo_warnings target)
  target_compile_options(${target} PRIVATE ${TESMO_WARNING_FLAGS})
  if(TESMO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
