# Helpers shared by every folder of the build.

# quillet_add_test(NAME LABEL <label> SOURCES <files...> LIBS <targets...>)
# One GoogleTest program; every test in it is registered with CTest under the label.
function(quillet_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  # Tests find the source and build trees through these two definitions.
  target_compile_definitions(${name} PRIVATE QUILLET_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             QUILLET_BUILD_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()

# quillet_add_bench(NAME SOURCES <files...> LIBS <targets...>)
function(quillet_add_bench name)
  if(NOT QUILLET_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  set_property(GLOBAL APPEND PROPERTY QUILLET_BENCHES ${name})
endfunction()

# quillet_add_fuzz(NAME LABEL <label> SOURCES <files...> LIBS <targets...> CORPUS <dir>)
# Builds the libFuzzer target when QUILLET_FUZZ is on. In every build the same entry
# point is also linked with a small driver that feeds it each file of the seed corpus,
# registered as an ordinary test.
function(quillet_add_fuzz name)
  cmake_parse_arguments(F "" "LABEL;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(QUILLET_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    set_property(GLOBAL APPEND PROPERTY QUILLET_FUZZERS "${name}|${F_CORPUS}")
  else()
    add_executable(${name}_corpus ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/corpus_driver.cc)
    target_link_libraries(${name}_corpus PRIVATE ${F_LIBS})
    set_target_properties(${name}_corpus PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME ${name}_corpus COMMAND ${name}_corpus ${F_CORPUS})
    set_tests_properties(${name}_corpus PROPERTIES LABELS ${F_LABEL} TIMEOUT 600)
  endif()
endfunction()
