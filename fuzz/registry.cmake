# The hive parser: any bytes in, and what it accepts must write and read back unchanged.
quillet_add_fuzz(registry_parser LABEL platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_parser_fuzz.cc
  LIBS platform_registry
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/registry_parser)
