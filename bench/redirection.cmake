# Reading and storing a user's folder redirection on a mailbox of 2,000 mail folders,
# through the mail store on the embedded mail system and the embedded SQLite database.
quillet_add_bench(redirection_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/redirection_bench.cc
                  LIBS exchange mailstore platform_mapi database logging)
