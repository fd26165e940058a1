# Helpers that keep every folder's CMakeLists.txt a few lines long.
# One folder = one library target; one test program per library target; one benchmark
# program per bench/ folder, each with a one-iteration smoke run registered as a test.

# vorandel_runs_with_resources(<program>)
# A program that is run needs the build's resource folder (interface files, generated pictures and
# sounds) as it runs: building the program alone builds them too (resources/CMakeLists.txt).
function(vorandel_runs_with_resources program)
  add_dependencies(${program} vorandel_resources)
endfunction()

# vorandel_library(<target> DEPS <targets...>)
# Sources: every .cpp/.c under the current folder (recursively). Public include root: the
# repository root, so code includes "engine/pixel/prsampler.h" style paths.
function(vorandel_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    # The app's code never drops what a call says it must look at (how a settings write went).
    if(target MATCHES "^vorandel_app_")
      target_compile_options(${target} PRIVATE -Werror=unused-result)
    endif()
    # The checked flavour compiles each library as one combined source: the shared headers and
    # their instrumented inline code once per library instead of once per batch (about a tenth less
    # compile time than batches of eight cost such a library). So no two files of a folder
    # keep file-local helpers of the same name.
    if(VORANDEL_SANITIZE)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# vorandel_checked_unoptimised(<sources...>)
# In the checked flavour, the files that instantiate many pixel pipelines (the blend instances,
# the long looks) compile without optimisation, still under both sanitizers: the optimiser over
# the instrumented templates cost ten times the rest of such a file's compile time.
function(vorandel_checked_unoptimised)
  if(VORANDEL_SANITIZE)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS -O0)
  endif()
endfunction()

# The test programs too: what they run themselves is small (fixtures, references over small
# pictures); the code under test keeps its flags. The optimiser over the instrumented test
# macros was close to half of each test file's compile time.
# Their own code also goes without UndefinedBehaviorSanitizer (AddressSanitizer stays): its checks
# on every arithmetic step and conversion of the test macros and fixtures doubled what a test
# source costs to compile. The code under test keeps both sanitizers, and a fixture's bad memory
# access is still caught.
function(vorandel_checked_test_code target)
  if(VORANDEL_SANITIZE)
    target_compile_options(${target} PRIVATE -O0 -fno-sanitize=undefined)
  endif()
endfunction()

# Every test and benchmark smoke run gets, from CTest itself, a home and data folders of its own
# in the build folder (and none of the user's folder variables), so no way of running them (a
# plain `ctest`, an IDE, scripts/test) can write the user's folders. A fixture empties that home
# before the run and fails the run when a test left anything in it.
set(VORANDEL_TEST_HOME "${PROJECT_BINARY_DIR}/test-home")
set(VORANDEL_TEST_CACHE "${PROJECT_BINARY_DIR}/test-cache")
if(VORANDEL_TESTS)
  foreach(action prepare check)
    add_test(NAME test_home.${action}
             COMMAND ${CMAKE_COMMAND} -DACTION=${action} -DHOME_DIR=${VORANDEL_TEST_HOME}
                     -DCACHE_DIR=${VORANDEL_TEST_CACHE} -P ${CMAKE_CURRENT_LIST_DIR}/TestHome.cmake)
  endforeach()
  set_tests_properties(test_home.prepare PROPERTIES FIXTURES_SETUP vorandel_test_home)
  set_tests_properties(test_home.check PROPERTIES FIXTURES_CLEANUP vorandel_test_home)
endif()

# vorandel_test_environment(<tests...> ENVIRONMENT <list>): the run's variables plus the home.
function(vorandel_test_environment)
  cmake_parse_arguments(ARG "" "" "ENVIRONMENT" ${ARGN})
  set(home "HOME=${VORANDEL_TEST_HOME};XDG_DATA_HOME=${VORANDEL_TEST_HOME}/.local/share"
           "XDG_CONFIG_HOME=${VORANDEL_TEST_HOME}/.config;XDG_CACHE_HOME=${VORANDEL_TEST_CACHE}"
           "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan-suppressions.txt")
  # Caches of the system's own libraries (fonts) go to a folder of their own; the folders the app
  # would take from the environment (its data, the photo library, the outbox) are the tests' to set.
  set(unset "VORANDEL_HOME=unset:;VORANDEL_PHOTO_LIBRARY=unset:;VORANDEL_OUTBOX=unset:;XDG_PICTURES_DIR=unset:")
  set_tests_properties(${ARG_UNPARSED_ARGUMENTS} PROPERTIES
    ENVIRONMENT "${ARG_ENVIRONMENT};${home}"
    ENVIRONMENT_MODIFICATION "${unset}"
    FIXTURES_REQUIRED vorandel_test_home)
endfunction()

# vorandel_tests(<name> DEPS <targets...> [SHARDS <n>])
# Sources: every .cpp under the current tests folder; one program test_<name>. CTest runs the
# program's cases in one process, or split over <n> processes with GoogleTest's sharding
# (registered as <name>/<i>): a sanitised program costs about a second of processor time to
# start and stop, which over a thousand cases, a process each, was a third of the test stage.
# Cases that must not share a process (a crash, a kill, a write cut short) already run their
# dangerous half in a child of their own; a program whose children run it again with a filter
# must not be sharded (the child would inherit the shard and find nothing to run).
function(vorandel_tests name)
  cmake_parse_arguments(ARG "" "SHARDS" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  vorandel_runs_with_resources(test_${name})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} vorandel_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  # Tests set settings up as they need them; a write a test depends on is asserted where it matters.
  target_compile_options(test_${name} PRIVATE -Wno-unused-result)
  vorandel_checked_test_code(test_${name})
  if(VORANDEL_SANITIZE)
    set_target_properties(test_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    # The combined source includes every test file, so GCC takes each for a header and warns that
    # a case (a class of outside linkage) derives from its file's fixture (file-local), which only
    # in a shared header could give two sources two different classes of one name. Each test file
    # is compiled once here, and on its own in the optimised flavour, where the warning stays.
    target_compile_options(test_${name} PRIVATE -Wno-subobject-linkage)
  endif()
  set(env "GTEST_BRIEF=1;VORANDEL_RESOURCES=${PROJECT_BINARY_DIR}/resources;ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1")
  if(NOT ARG_SHARDS OR ARG_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND test_${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 1500)
    vorandel_test_environment(${name} ENVIRONMENT "${env}")
    return()
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${name}/${i} COMMAND test_${name})
    set_tests_properties(${name}/${i} PROPERTIES TIMEOUT 1500)
    vorandel_test_environment(${name}/${i} ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${i};${env}")
  endforeach()
endfunction()

# vorandel_bench(<name> DEPS <targets...>)
# Sources: every .cpp under the current bench folder; program bench_<name>. The smoke test
# runs each benchmark once on small inputs (VORANDEL_BENCH_SMOKE=1) so the programs never rot.
function(vorandel_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT srcs)
    return()
  endif()
  add_executable(bench_${name} ${srcs})
  vorandel_runs_with_resources(bench_${name})
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench ${PROJECT_SOURCE_DIR}/bench/support)
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_compile_options(bench_${name} PRIVATE -Wno-unused-result)
  # The checked flavour only smoke-runs the benchmarks: like the test programs, their own code
  # (inputs, peers) compiles without optimisation there, still under both sanitizers; the code
  # they measure keeps its flags.
  vorandel_checked_test_code(bench_${name})
  if(VORANDEL_SANITIZE)
    set_target_properties(bench_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  if(VORANDEL_TESTS)
    add_test(NAME bench_smoke.${name}
             COMMAND bench_${name} --benchmark_min_time=0.000001 --benchmark_repetitions=1)
    set_tests_properties(bench_smoke.${name} PROPERTIES TIMEOUT 600)
    vorandel_test_environment(bench_smoke.${name} ENVIRONMENT
      "VORANDEL_BENCH_SMOKE=1;VORANDEL_RESOURCES=${PROJECT_BINARY_DIR}/resources;ASAN_OPTIONS=detect_leaks=1")
  endif()
endfunction()

# Adds the subdirectory only when it has a CMakeLists.txt (folders appear issue by issue).
function(vorandel_subdirs)
  foreach(d ${ARGN})
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${d}/CMakeLists.txt")
      add_subdirectory(${d})
    endif()
  endforeach()
endfunction()
