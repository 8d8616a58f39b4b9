# Warning flags applied PRIVATE to every target of the project.
set(TESMO_WARNING_FLAGS
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
  -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough
  # Designated initializers that leave members at their declared defaults are
  # intended; -Wextra would flag every one of them.
  -Wno-missing-field-initializers)
# GCC 12 warns falsely with -Wrestrict about "text" + std::string in
# optimised builds (the string's own memcpy, inlined from libstdc++); the
# warning says nothing about the code that concatenates.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND TESMO_WARNING_FLAGS -Wno-restrict)
endif()

function(tesmo_warnings target)
  target_compile_options(${target} PRIVATE ${TESMO_WARNING_FLAGS})
  if(TESMO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
