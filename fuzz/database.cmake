# Connection strings (settings and stored credentials end up in them) and the server's
# version text: conversion to ODBC form, password removal, user id, version parsing.
quillet_add_fuzz(database_strings LABEL database
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/database_strings_fuzz.cc
  LIBS database
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/database_strings)
