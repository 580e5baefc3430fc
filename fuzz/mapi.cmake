quillet_add_fuzz(mailsys_json_fuzz LABEL platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mailsys_json_fuzz.cc
  LIBS platform_mapi
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/mailsys_json)
quillet_add_fuzz(mapi_props_fuzz LABEL platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mapi_props_fuzz.cc
  LIBS platform_mapi
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/mapi_props)
quillet_add_fuzz(internet_message_fuzz LABEL platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/internet_message_fuzz.cc
  LIBS platform_mapi
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/internet_message)
