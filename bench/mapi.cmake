quillet_add_bench(mapi_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/mapi_bench.cc LIBS platform_mapi)
