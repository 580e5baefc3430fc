# The service itself (build/bin/quillet-mailstore on a demo of its own) against a bare echo
# of the same RPC runtime over the same kind of socket, in one run: every operation with 1
# and 16 clients, an address refresh's rows per second, and memory per idle connection.
if(QUILLET_BENCH)
  quillet_add_bench(service_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_bench.cc
                    LIBS rpc platform_dcerpc common
                    DEFINITIONS QUILLET_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUILLET_BUILD_DIR="${CMAKE_BINARY_DIR}"
                    DEPENDS quillet-mailstore quillet-reg quillet-mailsys)
  target_include_directories(service_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(TARGET crypto_engine)
    add_dependencies(service_bench crypto_engine)
  endif()
endif()
