// The page's files, compiled into the program from tools/web/page/ at build
// time (embed_page.cmake writes their table).
#pragma once

#include <cstddef>

namespace zentrel::web {

struct PageFile {
    const char* name;  // the file's name in the folder, e.g. "app.js"
    const unsigned char* data;
    std::size_t size;
};

extern const PageFile kPageFiles[];
extern const std::size_t kPageFileCount;

}  // namespace zentrel::web
