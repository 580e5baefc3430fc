find_package(ZLIB REQUIRED)
quillet_add_bench(compressor_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/compressor_bench.cc
  LIBS transcoder ZLIB::ZLIB)
