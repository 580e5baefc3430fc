quillet_add_fuzz(decompress_fuzz LABEL transcoder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decompress_fuzz.cc
  LIBS transcoder
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/decompress)

quillet_add_fuzz(compress_fuzz LABEL transcoder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/compress_fuzz.cc ${CMAKE_SOURCE_DIR}/tests/transcoder/reference_codec.cc
  LIBS transcoder
  INCLUDES ${CMAKE_SOURCE_DIR}/tests
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/compress)
