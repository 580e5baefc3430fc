# The record layer against the same statement run directly on ODBC, and batched address
# inserts, on SQLite and on a PostgreSQL cluster the program starts itself.
if(TARGET test_support)
  quillet_add_bench(records_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/records_bench.cc
                    LIBS database logging test_support)
  if(TARGET records_bench)
    target_compile_definitions(records_bench PRIVATE QUILLET_SCHEMA_DIR="${CMAKE_SOURCE_DIR}/packaging/schema")
  endif()
endif()
