# Writes OUT, a C++ source holding the board page's files (from DIR) as byte arrays, with
# FindPageFile over them. Run with cmake -P at build time.
# path|file|type, every type in UTF-8 (a semicolon would split the list).
set(files
  "/|index.html|text/html"
  "/board.css|board.css|text/css"
  "/board.js|board.js|text/javascript")
set(body "// Made by cmake/EmbedBoardPage.cmake from src/board/page/: do not edit.\n")
string(APPEND body "#include \"board/BoardPage.h\"\n\n#include <array>\n\nnamespace {\n")
set(table "")
set(n 0)
foreach(entry IN LISTS files)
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
string(APPEND body "const TPageFile* FindPageFile(std::string_view path) {\n"
  "    for (const TPageFile& file : kFiles) {\n"
  "        if (file.path == path) {\n            return &file;\n        }\n    }\n"
  "    return nullptr;\n}\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
