# A refresh run's address inserts through the mail store against each database's own bulk
# path (COPY through libpq, a prepared statement on ODBC), on SQLite and on a PostgreSQL
# cluster the program starts itself.
if(QUILLET_BENCH AND TARGET test_support AND TARGET exchange)
  pkg_check_modules(BENCH_LIBPQ REQUIRED IMPORTED_TARGET libpq)
  quillet_add_bench(address_refresh_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/address_refresh_bench.cc
                    LIBS exchange mailstore database logging test_support PkgConfig::BENCH_LIBPQ)
endif()
