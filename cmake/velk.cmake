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
