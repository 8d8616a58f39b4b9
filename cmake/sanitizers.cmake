# TESMO_SANITIZE=address,undefined or thread instruments every target.
if(TESMO_SANITIZE)
  set(_san_flags -fsanitize=${TESMO_SANITIZE} -fno-omit-frame-pointer)
  if(TESMO_SANITIZE MATCHES "undefined")
    list(APPEND _san_flags -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${_san_flags})
  add_link_options(-fsanitize=${TESMO_SANITIZE})
endif()
