find_package(pugixml REQUIRED)
quillet_add_bench(folder_xml_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/folder_xml_bench.cc
  LIBS mailstore common pugixml::pugixml)
