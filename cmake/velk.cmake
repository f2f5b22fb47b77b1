# velk_test(<name> SOURCES <files...> LIBS <libs...> [NATIVE])
# A googletest program; each of its test cases becomes a ctest entry. Cross builds run it under
# Wine through tools/wine-run.sh (each run in a fresh working folder); native builds run it directly.
function(velk_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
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
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()
