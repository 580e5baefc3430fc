quillet_add_fuzz(recipients_fuzz LABEL exchange
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recipients_fuzz.cc
  LIBS exchange
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/recipients)
