quillet_add_fuzz(text_conversion_fuzz LABEL common
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_conversion_fuzz.cc
  LIBS common
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/text_conversion)
