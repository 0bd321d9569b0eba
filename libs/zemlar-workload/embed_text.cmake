# cmake -DIN=<text file> -DOUT=<source> -DNAMESPACE=<namespace> -DFUNC=<function> -P embed_text.cmake
# Writes a source whose one function returns the file's text, so the program
# carries the text it was built with and never reads it from disk.
file(READ "${IN}" text)
set(delim "zemlar_text")
string(FIND "${text}" ")${delim}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw-string delimiter `)${delim}\"`")
endif()
file(WRITE "${OUT}.tmp" "// Generated from ${IN} by embed_text.cmake.\n#include <string_view>\n\nnamespace ${NAMESPACE} {\n\nstd::string_view ${FUNC}() {\n    return R\"${delim}(${text})${delim}\";\n}\n\n} // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
