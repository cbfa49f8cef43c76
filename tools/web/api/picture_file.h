// The album picture, read from the file the plug-in names. The request
// handler knows no file system: Windows and POSIX each have a file of their
// own behind this.
#pragma once

#include <cstdint>
#include <string>

namespace zentrel::web {

struct PictureFile {
    // Changes whenever the file does (its size and time of last writing).
    std::string version;
    std::string bytes;  // empty unless asked for
};

// False when path names no regular file that can be read, or one larger
// than maxBytes. readBytes false fills only version (a revalidation).
bool ReadPictureFile(const std::wstring& path, std::uint64_t maxBytes, bool readBytes,
                     PictureFile& file);

}  // namespace zentrel::web
