# pk_add_test(<name> SOURCES <files...> LIBS <libs...> LABELS <labels...> [TIMEOUT <s>])
#
# One gtest executable registered with CTest as one test per gtest case, each
# carrying the given labels (the area, plus "concurrency" for tests that run
# threads, which the ThreadSanitizer pass selects).
find_package(GTest REQUIRED)
include(GoogleTest)

function(pk_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # PROPERTIES would flatten a list of labels into its first entry, so the
  # labels are set by a script that runs after the discovered tests are known.
  set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${label_script}"
    "foreach(t IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${T_LABELS}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
endfunction()
