quillet_add_fuzz(decode_payload_fuzz LABEL transcoder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_payload_fuzz.cc
  LIBS transcoder
  DEFINITIONS QUILLET_FUZZ_LIB_DIR="${CMAKE_BINARY_DIR}/lib"
  DEPENDS crypto_engine
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/decode_payload)
