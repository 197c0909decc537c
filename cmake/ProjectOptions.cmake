# Warnings, sanitizers and compiler cache for every target of the project.

option(PK_WERROR "Treat warnings as errors" OFF)
set(PK_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, 'address,undefined' or 'thread'")

find_program(PK_CCACHE ccache)
if(PK_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${PK_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${PK_CCACHE})
endif()

add_compile_options(-Wall -Wextra -Wpedantic)
if(PK_WERROR)
  add_compile_options(-Werror)
endif()

# The fuzz build (clang only) instruments every library for libFuzzer's
# coverage and runs ASan+UBSan; only fuzz/ links the fuzzer's main.
option(PK_FUZZ "Build the libFuzzer targets of fuzz/ (clang) instead of the tests" OFF)
if(PK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PK_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
  endif()
  if(PK_SANITIZE)
    message(FATAL_ERROR "PK_FUZZ brings its own sanitizers; leave PK_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

if(PK_SANITIZE)
  add_compile_options(-fsanitize=${PK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${PK_SANITIZE})
  # g++ 12's flow analysis reports false "maybe uninitialized" warnings inside
  # the standard library once sanitizer instrumentation is in; the plain build
  # keeps the warning.
  add_compile_options(-Wno-maybe-uninitialized)
endif()

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
