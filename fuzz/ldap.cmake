quillet_add_fuzz(directory_entry_fuzz LABEL ldap
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/directory_entry_fuzz.cc
  LIBS exchange ldap
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/directory_entry)
