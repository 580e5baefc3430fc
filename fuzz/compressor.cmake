quillet_add_fuzz(decompress_fuzz LABEL transcoder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decompress_fuzz.cc
  LIBS transcoder
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/decompress)
