# The simulated servers must not build or read their bytes with the library's code, or a wire
# fault of the library would sit on both sides of a test. This check fails when a source of the
# simulated servers (sim/) or of the programs made of them alone (tools/platform, tools/dvrsim)
# includes a header of the library
# (any header under sdk/, by file name or by a path into sdk/).
# Run as a script (cmake -DVELK_SOURCE_DIR=... -P this file) or include()d at configure time.
if(NOT VELK_SOURCE_DIR)
  message(FATAL_ERROR "VELK_SOURCE_DIR is not set")
endif()
file(GLOB_RECURSE library_headers ${VELK_SOURCE_DIR}/sdk/*.h ${VELK_SOURCE_DIR}/sdk/*.hpp)
set(library_names)
foreach(h ${library_headers})
  get_filename_component(n ${h} NAME)
  list(APPEND library_names ${n})
endforeach()
if(NOT library_names)
  message(FATAL_ERROR "no library headers found under ${VELK_SOURCE_DIR}/sdk")
endif()
file(GLOB_RECURSE peer_sources
  ${VELK_SOURCE_DIR}/sim/*.h ${VELK_SOURCE_DIR}/sim/*.hpp ${VELK_SOURCE_DIR}/sim/*.cpp
  ${VELK_SOURCE_DIR}/tools/platform/*.h ${VELK_SOURCE_DIR}/tools/platform/*.hpp ${VELK_SOURCE_DIR}/tools/platform/*.cpp
  ${VELK_SOURCE_DIR}/tools/dvrsim/*.h ${VELK_SOURCE_DIR}/tools/dvrsim/*.hpp ${VELK_SOURCE_DIR}/tools/dvrsim/*.cpp)
if(NOT peer_sources)
  message(FATAL_ERROR "no sources of the simulated servers found under ${VELK_SOURCE_DIR}/sim")
endif()
set(offences)
foreach(f ${peer_sources})
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" included "${line}")
    get_filename_component(n "${included}" NAME)
    list(FIND library_names "${n}" at)
    if(NOT at EQUAL -1 OR included MATCHES "(^|/)sdk/")
      file(RELATIVE_PATH rel ${VELK_SOURCE_DIR} ${f})
      list(APPEND offences "${rel}: ${line}")
    endif()
  endforeach()
endforeach()
if(offences)
  string(REPLACE ";" "\n  " text "${offences}")
  message(FATAL_ERROR "The simulated servers include the library's headers:\n  ${text}")
endif()
