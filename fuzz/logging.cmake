quillet_add_fuzz(logging_syslog_host_fuzz LABEL logging
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/logging_syslog_host_fuzz.cc LIBS logging
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/logging_syslog_host)
quillet_add_fuzz(logging_format_fuzz LABEL logging
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/logging_format_fuzz.cc LIBS logging
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/logging_format)
