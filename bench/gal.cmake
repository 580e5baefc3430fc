quillet_add_bench(gal_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/gal_bench.cc LIBS platform_mapi)
