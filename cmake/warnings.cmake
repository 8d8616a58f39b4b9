# Warning flags applied PRIVATE to every target of the project.
set(TESMO_WARNING_FLAGS
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
  -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough
  # Designated initializers that leave members at their declared defaults are
  # intended; -Wextra would flag every one of them.
  -Wno-missing-field-initializers)

function(tesmo_warnings target)
  target_compile_options(${target} PRIVATE ${TESMO_WARNING_FLAGS})
  if(TESMO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
