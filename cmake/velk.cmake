# velk_module(<room> LIBS <libs...> [PUBLIC_HEADERS])
# A Windows module of the viewing SDK, in sdk/<room>/: the static library velk_<room> of every .cpp
# of the folder, linked with <libs> and appended to the module list (VELK_SDK_MODULES) that the DLL
# links. The folder's headers are its own (a PRIVATE include folder) unless PUBLIC_HEADERS says
# that other rooms include them.
function(velk_module room)
  cmake_parse_arguments(M "PUBLIC_HEADERS" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(velk_${room} STATIC ${sources})
  if(M_PUBLIC_HEADERS)
    target_include_directories(velk_${room} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  else()
    target_include_directories(velk_${room} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  target_link_libraries(velk_${room} PUBLIC ${M_LIBS})
  set_property(GLOBAL APPEND PROPERTY VELK_SDK_MODULES velk_${room})
endfunction()

# velk_import_library(<dll target> <def file> [NONAME])
# A DLL whose exports a .def file names at fixed ordinals. The DLL exports the plain names
# (--kill-at); the linker's own import library would lose the stdcall decorations with it, so the
# import library is made from the .def by dlltool: it keeps the decorations on the symbols (callers
# compiled with the header link) and imports the plain names. NONAME: callers bind by ordinal, the
# import library names no function (the DLL itself still exports its names).
function(velk_import_library target def)
  cmake_parse_arguments(I "NONAME" "" "" ${ARGN})
  target_link_options(${target} PRIVATE -Wl,--kill-at)
  set(input ${def})
  if(I_NONAME)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
    file(READ ${def} def_text)
    string(REGEX REPLACE "(@[0-9]+ @[0-9]+)" "\\1 NONAME" def_text "${def_text}")
    set(input ${CMAKE_CURRENT_BINARY_DIR}/${target}_by_ordinal.def)
    file(WRITE ${input} "${def_text}")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} --kill-at --input-def ${input}
            --dllname $<TARGET_FILE_NAME:${target}> --output-lib $<TARGET_LINKER_FILE:${target}>
    VERBATIM)
endfunction()

# velk_test(<name> SOURCES <files...> LIBS <libs...> [TIMEOUT s] [ENVIRONMENT VAR=value...]
#           [TEST_FILTER gtest-filter] [PREFIX wine-prefix])
# A googletest program; each of its test cases becomes a ctest entry. Cross builds run it under
# Wine through tools/wine-run.sh (each run in a fresh working folder); native builds run it directly.
function(velk_test name)
  cmake_parse_arguments(T "" "TIMEOUT;TEST_FILTER;PREFIX" "SOURCES;LIBS;LABELS;ENVIRONMENT;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(WIN32)
    target_link_libraries(${name} PRIVATE velk_test_main)
  else()
    target_link_libraries(${name} PRIVATE gtest_main)
  endif()
  set(env_prop)
  if(T_ENVIRONMENT)
    if(WIN32)
      # Test discovery passes a property of several values on as its first value only, so the
      # variables go into a file of the program's own that tools/wine-run.sh reads.
      set(env_file ${CMAKE_CURRENT_BINARY_DIR}/${name}.env)
      string(REPLACE ";" "\n" env_text "${T_ENVIRONMENT}")
      file(WRITE ${env_file} "${env_text}\n")
      set(env_prop ENVIRONMENT "VELK_TEST_ENV_FILE=${env_file}")
    else()
      list(LENGTH T_ENVIRONMENT env_count)
      if(env_count GREATER 1)
        message(FATAL_ERROR "velk_test(${name}): a native test takes one ENVIRONMENT variable")
      endif()
      set(env_prop ENVIRONMENT "${T_ENVIRONMENT}")
    endif()
  endif()
  # RESOURCE_LOCK: names shared by tests that must not run at the same time (e.g. the test screen).
  set(lock_prop)
  if(T_RESOURCE_LOCK)
    set(lock_prop RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  if(WIN32)
    # The first run of a test program prepares the Wine prefix with it.
    add_dependencies(${name} velk_wave_prepare)
  endif()
  # PREFIX: a Wine prefix of the program's own (a wineserver of its own: its own foreground
  # window). A property of one value, as the discovery script passes no list of values through.
  set(prefix_prop)
  if(T_PREFIX)
    set(prefix_prop ENVIRONMENT_MODIFICATION "VELK_WINEPREFIX=set:${T_PREFIX}")
  endif()
  # TEST_FILTER: only the program's test cases that match become ctest entries.
  set(filter_arg)
  if(T_TEST_FILTER)
    set(filter_arg TEST_FILTER "${T_TEST_FILTER}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${filter_arg}
    PROPERTIES ${env_prop} ${prefix_prop} ${lock_prop} TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()
