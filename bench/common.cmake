quillet_add_bench(common_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/common_bench.cc LIBS common)
