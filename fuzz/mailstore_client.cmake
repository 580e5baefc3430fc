quillet_add_fuzz(mailstore_client_fuzz LABEL rpc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mailstore_client_fuzz.cc
  LIBS rpc platform_dcerpc
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/mailstore_client)
