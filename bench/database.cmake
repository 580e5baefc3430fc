# The connection pool's request cycle against opening and closing an unpooled ODBC
# connection, on SQLite and on a PostgreSQL cluster the program starts itself.
quillet_add_bench(database_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/database_bench.cc
                  LIBS database logging test_support)
