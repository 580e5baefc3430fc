quillet_add_fuzz(folder_xml_fuzz LABEL mailstore
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/folder_xml_fuzz.cc
  LIBS mailstore
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/folder_xml)
