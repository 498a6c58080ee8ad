# Fails when a program asks the dynamic loader for a library the picture
# codecs must not load at start, or, with -DONLY=regex, for any library
# that regex does not name. -DREADELF=... -DPROGRAMS=a;b
foreach(program ${PROGRAMS})
  execute_process(COMMAND ${READELF} -d ${program} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READELF} -d ${program} failed")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dynamic}")
  message(STATUS "${program}: ${needed}")
  foreach(entry ${needed})
    if(entry MATCHES "libspng|libjpeg|libz\\.|libpng")
      message(FATAL_ERROR "${program} loads at start: ${entry}")
    endif()

  endforeach()
endforeach()
if(DEFINED ONLY)
  foreach(program ${PROGRAMS})
    execute_process(COMMAND ${READELF} -d ${program} OUTPUT_VARIABLE dynamic)
    # The names of "Shared library: [name]", without the brackets, which
    # would group a list's items.
    string(REGEX REPLACE "[][]" "|" dynamic "${dynamic}")
    string(REGEX MATCHALL "Shared library: [|][^|\n]*" libraries "${dynamic}")
    foreach(library ${libraries})
      string(REGEX REPLACE "Shared library: [|]" "" name "${library}")
      if(NOT name MATCHES "${ONLY}")
        message(FATAL_ERROR "${program} loads at start ${name}, beyond ${ONLY}")
      endif()
    endforeach()
  endforeach()
endif()
