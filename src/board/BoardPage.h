#pragma once

#include <string_view>

// The board page's files, embedded in the program at build time from src/board/page/.
struct TPageFile {
    std::string_view path; // as requested: "/", "/board.css", "/board.js"
    std::string_view contentType;
    std::string_view body;
};

// The page's files; a path that is none of them gives nullptr.
const TPageFile* FindPageFile(std::string_view path);
