quillet_add_fuzz(dcerpc_fuzz LABEL platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dcerpc_fuzz.cc
  LIBS rpc platform_dcerpc
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/dcerpc)
