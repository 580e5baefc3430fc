# Every operation of the mail store interface on the demo organisation (tests/rpc), with 1
# and 16 clients: calls per second and p50/p99; the frame alone (op 9) against op 1.
if(QUILLET_BENCH AND TARGET test_support AND TARGET exchange)
  quillet_add_bench(rpc_operations_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/rpc_operations_bench.cc
                    ${CMAKE_SOURCE_DIR}/tests/rpc/demo_organisation.cc
                    LIBS rpc exchange mailstore database logging platform_mapi test_support)
  target_include_directories(rpc_operations_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(rpc_operations_bench PRIVATE QUILLET_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                                          QUILLET_BUILD_DIR="${CMAKE_BINARY_DIR}")
  if(TARGET crypto_engine)
    add_dependencies(rpc_operations_bench crypto_engine)
  endif()
endif()
