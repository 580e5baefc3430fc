# Registry reads through the wrapper on an unchanged hive, and parsing a large hive.
quillet_add_bench(registry_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_bench.cc LIBS common platform_registry)
