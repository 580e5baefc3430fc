# The record layer against the same statement run directly on ODBC, and batched address
# inserts, on SQLite and on a PostgreSQL cluster the program starts itself.
quillet_add_bench(records_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/records_bench.cc
                  LIBS database logging test_support
                  DEFINITIONS QUILLET_SCHEMA_DIR="${CMAKE_SOURCE_DIR}/packaging/schema")
