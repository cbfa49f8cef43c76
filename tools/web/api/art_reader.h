// Reads the pictures that /api/v1/art serves, off the server's thread: a
// picture on a network path that does not answer holds up the reader, never
// the other clients or the event streams. The current picture is kept, so
// that many clients asking for it cost one read; the bodies in flight have a
// budget, and beyond it (or beyond the requests that may wait) the answer
// is 503 busy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "tools/web/api/http_types.h"
#include "tools/web/api/picture_file.h"

namespace zentrel::web {

class ArtReader {
  public:
    virtual ~ArtReader() = default;

    // Answers query; done is called once with the final response, on the
    // reader's thread, or at once when the reader is full. prepared carries
    // the headers HandleRequest chose. done may outlive the request that
    // asked: it must hold what it needs, not refer to a connection that may
    // be gone.
    virtual void Read(const ArtQuery& query, HttpResponse prepared,
                      std::function<void(HttpResponse)> done) = 0;
};

struct ArtReaderLimits {
    // The bodies handed out and not yet written, together (a 32-bit
    // process has about 2 GiB).
    std::size_t maxBytesInFlight = 64 * 1024 * 1024;
    // Requests waiting for the reader.
    std::size_t maxWaiting = 64;
};

// How a picture file is read: ReadPictureFile, or a test's own.
using PictureFilePort = std::function<bool(const std::wstring& path, std::uint64_t maxBytes,
                                           bool readBytes, PictureFile& file)>;

std::unique_ptr<ArtReader> MakeArtReader(ArtReaderLimits limits = {},
                                         PictureFilePort port = ReadPictureFile);

}  // namespace zentrel::web
