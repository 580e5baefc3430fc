quillet_add_fuzz(decode_payload_fuzz LABEL transcoder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_payload_fuzz.cc
  LIBS transcoder
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/decode_payload)
foreach(target decode_payload_fuzz decode_payload_fuzz_corpus)
  if(TARGET ${target})
    target_compile_definitions(${target} PRIVATE QUILLET_FUZZ_LIB_DIR="${CMAKE_BINARY_DIR}/lib")
    add_dependencies(${target} crypto_engine)
  endif()
endforeach()
