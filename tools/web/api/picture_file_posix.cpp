/*
 * Reads a picture through one POSIX descriptor. The size and time checked come from the opened
 * descriptor, so they describe the very file whose bytes are then read, even if the path is
 * replaced meanwhile.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "tools/web/api/picture_file.h"
#include "tools/web/state/wide_text.h"

namespace zentrel::web {

namespace {

// Closes the descriptor on each return path; copying is deleted because two owners would close the
// same number twice.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const
    {
        return fd_;
    }

  private:
    int fd_;
};

}  // namespace

bool ReadPictureFile(const std::wstring& path, std::uint64_t maxBytes, bool readBytes,
                     PictureFile& file)
{
    // O_NONBLOCK keeps a path that names a FIFO from blocking open until a writer appears; S_ISREG
    // then refuses it.
    FileDescriptor fd(open(WideToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info;
    if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        return false;
    }
    char version[64];
    snprintf(version, sizeof version, "%llx-%llx%09lx",
             static_cast<unsigned long long>(info.st_size),
             static_cast<unsigned long long>(info.st_mtim.tv_sec),
             static_cast<long>(info.st_mtim.tv_nsec));
    file.version = version;
    file.bytes.clear();
    if (!readBytes) return true;
    file.bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < file.bytes.size()) {
        ssize_t got = read(fd.get(), &file.bytes[done], file.bytes.size() - done);
        // Zero means the file shrank after fstat. file is already partly filled here, so its
        // contents count only when the result is true.
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace zentrel::web
