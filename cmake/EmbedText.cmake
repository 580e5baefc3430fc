# Writes the text of IN as a C++ raw string literal to OUT (for compiled-in scripts).
file(READ "${IN}" content)
file(WRITE "${OUT}.tmp" "R\"quillet_text(${content})quillet_text\"\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
