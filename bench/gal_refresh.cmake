# The address refresh through the directory into SQLite and PostgreSQL, against a slapd
# and a PostgreSQL cluster the program starts itself.
if(QUILLET_BENCH AND TARGET test_support AND TARGET exchange)
  quillet_add_bench(gal_refresh_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/gal_refresh_bench.cc
                    LIBS exchange ldap mailstore database logging test_support)
endif()
