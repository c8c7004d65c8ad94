# Writes OUT, a C++ source holding a page's files (from DIR) as byte arrays, with a function
# FUNCTION (declared in HEADER) that finds one by the path it is requested as. DIR/files.txt
# lists them, one "path|file|type" a line. Run with cmake -P at build time.
file(STRINGS "${DIR}/files.txt" files)
set(body "// Made by cmake/EmbedPage.cmake from ${DIR_NAME}: do not edit.\n")
string(APPEND body "#include \"${HEADER}\"\n\n#include <array>\n\nnamespace {\n")
set(table "")
set(n 0)
foreach(entry IN LISTS files)
  if(entry STREQUAL "")
    continue()
  endif()
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 path)
  list(GET parts 1 name)
  list(GET parts 2 type)
  file(READ "${DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char kFile${n}[] = {${bytes} 0};\n")
  string(APPEND table "    TPageFile{\"${path}\", \"${type}" [=[; charset=utf-8]=]
    "\", std::string_view(kFile${n}, ${size})},\n")
  math(EXPR n "${n} + 1")
endforeach()
string(APPEND body "const std::array kFiles = {\n${table}};\n} // namespace\n\n")
string(APPEND body "const TPageFile* ${FUNCTION}(std::string_view path) {\n"
  "    for (const TPageFile& file : kFiles) {\n"
  "        if (file.path == path) {\n            return &file;\n        }\n    }\n"
  "    return nullptr;\n}\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
