# The folder-tree operations of the mail store (personal address books of a large
# mailbox, the permission check of a large public folder document) on the embedded mail
# system and the embedded SQLite configuration database.
if(QUILLET_BENCH AND TARGET exchange)
  quillet_add_bench(contact_folders_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/contact_folders_bench.cc
                    LIBS exchange mailstore database platform_mapi logging)
endif()
