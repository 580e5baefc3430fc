quillet_add_bench(dcerpc_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/dcerpc_bench.cc LIBS rpc platform_dcerpc)
