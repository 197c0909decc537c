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
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()
