# Build settings shared by every target: warnings, sanitizers, ccache and the
# helpers that declare libraries, tests and benchmarks.

option(ZELVO_BENCH "Build the benchmarks in bench/" OFF)
option(ZELVO_FUZZ "Build the libFuzzer targets in fuzz/ too (clang++-16; brings ASan+UBSan)" OFF)
option(ZELVO_FUZZ_TRACE
  "In the fuzz build, hook every comparison and indirect call for the fuzzer too (slows the test suites by up to a third)" ON)
option(ZELVO_FUZZ_SMALL_CHUNKS
  "Seal chunk streams in 512-byte chunks, for long fuzzing runs (scripts/fuzz's own build); breaks the test suites" OFF)
set(ZELVO_SANITIZE "" CACHE STRING "Sanitizer set: empty, 'address' (ASan+UBSan) or 'thread' (TSan)")

# ccache keyed on paths relative to the source folder, so that a clone in
# another folder (a fresh CI checkout, another work tree) hits what this one
# cached: base_dir turns absolute paths on the command line into relative ones,
# and the working folder stays out of the key once the debug information names
# the source folder "." instead. The sloppiness lets ccache cache compiles
# that use a precompiled header (zelvo_precompile below), and compiles that
# read a file written moments before (the precompiled header itself, the
# generated headers, a fresh clone's sources), which ccache otherwise takes
# as maybe still changing and leaves uncached. A hit must hash every file the
# compile read, the precompiled header among them (hundreds of megabytes: six
# CPU seconds a compile); the inode cache keeps each file's hash by its inode,
# size and times, so a build hashes the header once rather than once a source.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(launcher env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=true CCACHE_INODECACHE=true
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
endif()
add_compile_options(-fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.)

# lld links the large sanitizer-built test programs a few times faster than
# the default linker; links are never cached, so a build from a warm cache is
# mostly links.
find_program(ZELVO_LLD ld.lld)
if(ZELVO_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# The static libraries are thin archives: an index of the objects where they
# lie, rather than a copy of each (the engine's is 140 MB in a sanitizer
# build); a link reads the objects in place. They are never shipped.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qc --thin <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> q --thin <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

add_compile_options(-Wall -Wextra -Werror -Wno-missing-field-initializers)
# g++ 12 reports false buffer overruns (and frees of objects it lost track
# of) inside the standard library's string and vector code once it inlines
# at -O3; they stay warnings there.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  add_compile_options(-Wno-error=restrict -Wno-error=stringop-overread -Wno-error=stringop-overflow
                      -Wno-error=array-bounds -Wno-error=free-nonheap-object)
endif()

# The Debug builds, the ones the tests run in, count the live Secret buffers
# so that tests can prove no key was left behind (base/secret.h).
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_compile_definitions(ZELVO_COUNT_SECRETS)
endif()

if(ZELVO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(ZELVO_SANITIZE STREQUAL "thread")
  # -g1: the line tables and function names a race report prints, without
  # the types and variables that make most of the debug information.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=thread)
elseif(NOT ZELVO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZELVO_SANITIZE must be empty, 'address' or 'thread'")
endif()

# The fuzz build: every library carries the fuzzer's coverage hooks and
# ASan+UBSan; fuzz/ links each target with libFuzzer's main, and the test
# suites are built too, so that one clang build serves both (scripts/test);
# in the test programs the hooks land in the sanitizer runtime's empty
# defaults. clang 16 builds libstdc++ 12's <expected> only when it sees the
# concepts level that header asks for, which clang 16 implements but does not
# yet announce; the ring's compile-time proofs take more constant-evaluation
# steps than clang allows by default. Warnings are errors here as in the g++
# builds. The sanitizers' reports need only file and line of each frame, so
# the debug information stops at line tables (-gline-tables-only), a fraction
# of what -g writes and links.
if(ZELVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
    message(FATAL_ERROR "ZELVO_FUZZ needs clang 16 or later (-DCMAKE_CXX_COMPILER=clang++-16)")
  endif()
  if(NOT ZELVO_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ZELVO_FUZZ brings its own sanitizers; leave ZELVO_SANITIZE empty")
  endif()
  add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L -fconstexpr-steps=200000000
                      -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -gline-tables-only)
  add_link_options(-fsanitize=address,undefined)
  # The comparison and indirect-call hooks let a long fuzzing run find the
  # values a branch compares against; every comparison then calls into the
  # runtime, which costs the crypto code a third of its time in the test
  # suites. The test command's build, whose fuzz step only replays each
  # target's corpus for a few seconds, leaves them out (scripts/test);
  # scripts/fuzz's own build keeps them.
  if(NOT ZELVO_FUZZ_TRACE)
    add_compile_options(-fno-sanitize-coverage=trace-cmp,indirect-calls)
  endif()
  # The coverage hooks keep a table of an address for each instrumented block;
  # in a position-independent program each entry is a relocation the loader
  # applies at every start, two million of them in a large suite, which cost
  # more than many a test itself (each test suite runs as a process of its
  # own). Fixed-address programs have them resolved when linked.
  add_link_options(-no-pie)
endif()

# Every test suite is built, except in the benchmark build (none) and the
# ThreadSanitizer build (the suites labelled "tsan"). The fuzz build, which
# runs every suite, takes ZELVO_BENCH to compile the benchmarks beside them.
if((ZELVO_BENCH AND NOT ZELVO_FUZZ) OR ZELVO_SANITIZE STREQUAL "thread")
  set(ZELVO_ALL_TESTS OFF)
else()
  set(ZELVO_ALL_TESTS ON)
endif()

# zelvo_tests builds exactly the suites this build defines and what they run;
# the ThreadSanitizer build makes only that target (scripts/test), rather than
# every program of the tree.
add_custom_target(zelvo_tests)
# zelvo_libraries builds every library of src/, the product's code, so that
# the ThreadSanitizer build (g++, warnings as errors) compiles all of it even
# where no "tsan" suite reaches.
add_custom_target(zelvo_libraries)

find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

# zelvo_library(NAME SOURCES ... DEPS ...): the library of one src/ folder.
function(zelvo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  zelvo_unity(${name})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  add_dependencies(zelvo_libraries ${name})
endfunction()

# zelvo_test(NAME [WHOLE] SOURCES ... DEPS ... [LABELS ...] [EACH_CASE SUITE...]):
# one GoogleTest executable, a CTest test for each of its test suites
# (zelvo_suite_tests below). The thread-sanitizer build only builds and runs
# tests labelled "tsan"; the benchmark build builds no tests. A test added
# with add_test instead names its programs in add_dependencies(zelvo_tests
# ...). WHOLE runs the executable as one CTest test, so a costly fixture
# shared by its suites (a browser) starts once rather than once per suite.
function(zelvo_test name)
  cmake_parse_arguments(ARG "WHOLE" "" "SOURCES;DEPS;LABELS;EACH_CASE" ${ARGN})
  if(NOT ZELVO_ALL_TESTS AND NOT (ZELVO_SANITIZE STREQUAL "thread" AND "tsan" IN_LIST ARG_LABELS))
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  zelvo_unity(${name})
  add_dependencies(zelvo_tests ${name})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Uninstrumented system libraries whose reports are not ours: see the file.
  set(env "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan.supp")
  # LABELS only when there are some: an empty value would make the next
  # property's name the label. Each label is a list element of its own here,
  # so a test takes one label at most.
  set(props ENVIRONMENT "${env}")
  if(ARG_LABELS)
    list(APPEND props LABELS ${ARG_LABELS})
  endif()
  if(ARG_WHOLE)
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    set_tests_properties(${name} PROPERTIES ${props})
    return()
  endif()
  zelvo_suite_tests(${name} PROPERTIES ${props} EACH_CASE ${ARG_EACH_CASE})
endfunction()

# zelvo_suite_tests(TARGET PROPERTIES ... EACH_CASE SUITE...): the CTest tests
# of the GoogleTest executable TARGET, one per test suite, named
# "TARGET:Suite.*". A start of a sanitizer-built suite costs about as much CPU
# as many a case, so the cases of a suite share one process; ctest still runs
# the suites side by side, and gtest's output names each case that fails. A
# suite named in EACH_CASE runs one process per case ("TARGET:Suite.Case"),
# for cases that cannot share one. The cases are listed when ctest starts, and
# again only once the executable or the listing script has changed
# (cmake/zelvo_suite_tests.cmake).
function(zelvo_suite_tests target)
  cmake_parse_arguments(ARG "" "" "PROPERTIES;EACH_CASE" ${ARGN})
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(tests_file ${base}_tests.cmake)
  set(script ${CMAKE_SOURCE_DIR}/cmake/zelvo_suite_tests.cmake)
  string(CONCAT content
    "if(EXISTS [==[$<TARGET_FILE:${target}>]==])\n"
    "  if(NOT EXISTS [==[${tests_file}]==] OR\n"
    "     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==] OR\n"
    "     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[${script}]==] OR\n"
    "     NOT [==[${tests_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "    include([==[${script}]==])\n"
    "    zelvo_write_suite_tests(\n"
    "      EXECUTABLE [==[$<TARGET_FILE:${target}>]==]\n"
    "      WORKING_DIRECTORY [==[${CMAKE_SOURCE_DIR}]==]\n"
    "      OUTPUT [==[${tests_file}]==]\n"
    "      EACH_CASE [==[${ARG_EACH_CASE}]==]\n"
    "      PROPERTIES [==[${ARG_PROPERTIES}]==])\n"
    "  endif()\n"
    "  include([==[${tests_file}]==])\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()

# zelvo_benchmark(NAME [PROGRAM] SOURCES ... DEPS ... [INCLUDES ...]): one
# Google Benchmark executable (PROGRAM: a plain program beside the
# benchmarks, with a main of its own). Benchmarks reuse the tests' fixtures,
# so the source folder and tests/ are on their include path; INCLUDES adds
# more. The sources compile as an object library of their own, which the
# target zelvo_benchmarks gathers. In a build that also makes the test suites
# (the test command's fuzz build) the objects are part of every build and the
# programs of none: scripts/test compiles every benchmark without linking any,
# so that a benchmark cannot stop building unnoticed.
add_custom_target(zelvo_benchmarks)
function(zelvo_benchmark name)
  cmake_parse_arguments(ARG "PROGRAM" "" "SOURCES;DEPS;INCLUDES" ${ARGN})
  set(libs ${ARG_DEPS})
  if(NOT ARG_PROGRAM)
    find_package(benchmark REQUIRED)
    list(APPEND libs benchmark::benchmark benchmark::benchmark_main)
  endif()
  add_library(${name}_objects OBJECT ${ARG_SOURCES})
  target_include_directories(${name}_objects PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests ${ARG_INCLUDES})
  target_link_libraries(${name}_objects PRIVATE ${libs})
  add_dependencies(zelvo_benchmarks ${name}_objects)
  add_executable(${name} $<TARGET_OBJECTS:${name}_objects>)
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ${ZELVO_ALL_TESTS})
  target_link_libraries(${name} PRIVATE ${libs})
endfunction()

# zelvo_precompile(TARGET HEADER...): TARGET's sources compile with HEADERs
# parsed once ahead, as if each source began by including them; for a
# library or suite whose sources nearly all include the same heavy headers.
# Targets of one folder that ask for the same headers with the same compile
# definitions share one precompiled header (REUSE_FROM), made for the first
# of them. With g++ CMake names the header by an -include path inside the
# build folder, which ccache's base folder turns relative, so a clone in
# another folder hits too: there the precompiled header is restored from the
# cache, and so is every compile that uses it (the sloppiness at the top of
# this file). That holds between fresh build folders, as CI's clones are:
# g++ reads the header it is replacing, so a folder that rebuilds its
# precompiled header hashes that older one too and stores what no fresh
# clone asks for. With clang CMake passes that path through -Xclang, where ccache
# leaves it absolute: every compile that used the header would miss in any
# other folder, so clang builds parse the headers in each source as before.
function(zelvo_precompile target)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  get_target_property(defs ${target} COMPILE_DEFINITIONS)
  string(SHA1 key "${CMAKE_CURRENT_SOURCE_DIR};${ARGN};${defs}")
  get_property(owner GLOBAL PROPERTY zelvo_precompiled_${key})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE ${ARGN})
    set_property(GLOBAL PROPERTY zelvo_precompiled_${key} ${target})
  endif()
endfunction()

# zelvo_unity(TARGET): TARGET's C++ sources compile eight to a translation
# unit, so that the headers they share are parsed, and the inline code and
# templates they share compiled, once a batch rather than once a source. Each
# batch is a generated source that includes its files by a path relative to
# itself, not by an absolute one as CMake's own UNITY_BUILD writes, so a clone
# in another folder (with its build folder at the same place inside it, as
# scripts/test makes them) hits the compiler cache as before. Eight keeps
# enough batches to fill the cores, and a change to one file rebuilds seven
# others, not the whole target.
# The files of a batch share one scope: a name each keeps to itself (in an
# anonymous namespace, static) must differ between them. A source with
# settings of its own compiles alone, since a batch would drop them: its own
# definitions, options or include folders, the files its object depends on
# beyond its includes (an embedded file's bytes, which ccache cannot see and
# so never caches), a generated one, or one marked with CMake's
# SKIP_UNITY_BUILD_INCLUSION. The settings must be set before the target is
# declared.
function(zelvo_unity target)
  set(batch_size 8)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(unity_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity)
  set(kept "")
  set(batch "")
  set(batches "")
  set(count 0)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    set(alone OFF)
    foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES OBJECT_DEPENDS GENERATED
                     SKIP_UNITY_BUILD_INCLUSION)
      get_source_file_property(value ${path} ${property})
      if(value)
        set(alone ON)
      endif()
    endforeach()
    if(alone OR NOT path MATCHES "\\.cc$")
      list(APPEND kept ${source})
      continue()
    endif()
    file(RELATIVE_PATH relative ${unity_dir} ${path})
    string(APPEND batch "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL batch_size)
      list(APPEND batches "${batch}")
      set(batch "")
      set(count 0)
    endif()
  endforeach()
  if(NOT batch STREQUAL "")
    list(APPEND batches "${batch}")
  endif()
  set(index 0)
  foreach(batch IN LISTS batches)
    # file(GENERATE) rewrites a batch only when it changed, so configuring
    # again rebuilds nothing.
    file(GENERATE OUTPUT ${unity_dir}/batch_${index}.cc
      CONTENT "// Generated by zelvo_unity (cmake/ZelvoBuild.cmake).\n${batch}")
    set_source_files_properties(${unity_dir}/batch_${index}.cc PROPERTIES GENERATED ON)
    # g++ warns when a class of an included file holds a type from an
    # anonymous namespace, for a header that several units include and so
    # disagree on that type; a batch includes each of its sources once.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      set_source_files_properties(${unity_dir}/batch_${index}.cc PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
    endif()
    list(APPEND kept ${unity_dir}/batch_${index}.cc)
    math(EXPR index "${index} + 1")
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept})
endfunction()

# zelvo_build_paths(TARGET NAME VALUE ...): TARGET's code reads each VALUE, a
# path this build decides (a program's $<TARGET_FILE:...>, a source folder),
# as the constant zelvo::build_paths::NAME declared in "build_paths.h". The
# values live in one small generated source rather than on every compile's
# command line, where an absolute path would make the sources that use it
# miss the compiler cache in a clone in another folder; the header holds
# only the names, so it is the same in every clone.
function(zelvo_build_paths target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths)
  set(note "// Generated by zelvo_build_paths (cmake/ZelvoBuild.cmake).\n")
  set(header "${note}#pragma once\n\nnamespace zelvo::build_paths {\n")
  set(source "${note}#include \"build_paths.h\"\n\nnamespace zelvo::build_paths {\n")
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name value)
    string(APPEND header "extern const char ${name}[];\n")
    string(APPEND source "const char ${name}[] = R\"zelvo(${value})zelvo\";\n")
  endwhile()
  file(GENERATE OUTPUT ${dir}/build_paths.h CONTENT "${header}}  // namespace zelvo::build_paths\n")
  file(GENERATE OUTPUT ${dir}/build_paths.cc CONTENT "${source}}  // namespace zelvo::build_paths\n")
  set_source_files_properties(${dir}/build_paths.cc PROPERTIES GENERATED ON SKIP_PRECOMPILE_HEADERS ON)
  target_sources(${target} PRIVATE ${dir}/build_paths.cc)
  target_include_directories(${target} PRIVATE ${dir})
  # A benchmark's own sources compile in its object library (zelvo_benchmark).
  if(TARGET ${target}_objects)
    target_include_directories(${target}_objects PRIVATE ${dir})
  endif()
endfunction()
