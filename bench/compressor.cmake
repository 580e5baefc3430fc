find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
quillet_add_bench(compressor_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/compressor_bench.cc
  LIBS transcoder ZLIB::ZLIB BZip2::BZip2
  DEFINITIONS QUILLET_BENCH_LIB_DIR="${CMAKE_BINARY_DIR}/lib"
  DEPENDS crypto_engine)
