#include "tools/web/api/art_reader.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "tools/web/api/art.h"

namespace zentrel::web {

namespace {

HttpResponse Busy(const HttpResponse& prepared, const std::string& message)
{
    HttpResponse busy = ErrorResponse(503, "busy", message);
    for (const auto& header : prepared.headers) {
        if (header.first != "Content-Type") busy.Set(header.first, header.second);
    }
    busy.Set("Retry-After", "1");
    return busy;
}

// What the reader's thread shares with its owner; the thread holds it, so
// that a reader destroyed while its thread waits on a file that does not
// answer leaves the thread something to finish on.
struct Shared {
    Shared(ArtReaderLimits limits, PictureFilePort port) : limits(limits), port(std::move(port)) {}

    struct Job {
        ArtQuery query;
        HttpResponse prepared;
        std::function<void(HttpResponse)> done;
    };

    const ArtReaderLimits limits;
    const PictureFilePort port;

    std::mutex mutex;  // guards jobs, stopping and bytesInFlight
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool stopping = false;
    std::size_t bytesInFlight = 0;

    // The reader's thread only: the current picture.
    std::wstring cachedPath;
    std::string cachedVersion;
    std::shared_ptr<const std::string> cachedBytes;
};

// A share of the budget, given back when the last copy of the answer that
// holds it is gone (on whichever thread that is).
std::shared_ptr<const void> Reserve(const std::shared_ptr<Shared>& shared, std::size_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->bytesInFlight + bytes > shared->limits.maxBytesInFlight) return nullptr;
        shared->bytesInFlight += bytes;
    }
    std::weak_ptr<Shared> weak = shared;
    // Not null, so that the share shows; the deleter frees nothing.
    static const char kShare = 0;
    return std::shared_ptr<const void>(&kShare, [weak, bytes](const void*) {
        if (auto owner = weak.lock()) {
            std::lock_guard<std::mutex> lock(owner->mutex);
            owner->bytesInFlight -= bytes;
        }
    });
}

HttpResponse Answer(const std::shared_ptr<Shared>& shared, const Shared::Job& job)
{
    PictureFile file;
    if (!shared->port(job.query.path, kMaxPictureBytes, false, file)) {
        return ArtResponse(job.query, nullptr, "", job.prepared);
    }
    HttpResponse revalidated = ArtResponse(job.query, &file.version, "", job.prepared);
    if (revalidated.status == 304) return revalidated;
    if (!shared->cachedBytes || shared->cachedPath != job.query.path ||
        shared->cachedVersion != file.version) {
        shared->cachedBytes.reset();  // before the next one is read
        if (!shared->port(job.query.path, kMaxPictureBytes, true, file)) {
            return ArtResponse(job.query, nullptr, "", job.prepared);
        }
        shared->cachedPath = job.query.path;
        shared->cachedVersion = file.version;
        shared->cachedBytes = std::make_shared<const std::string>(std::move(file.bytes));
    }
    std::shared_ptr<const void> hold = Reserve(shared, shared->cachedBytes->size());
    if (!hold) return Busy(job.prepared, "too many pictures on their way; try again later");
    HttpResponse response =
        ArtResponse(job.query, &shared->cachedVersion, *shared->cachedBytes, job.prepared);
    response.hold = std::move(hold);
    return response;
}

void Work(std::shared_ptr<Shared> shared)
{
    for (;;) {
        Shared::Job job;
        {
            std::unique_lock<std::mutex> lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->stopping || !shared->jobs.empty(); });
            if (shared->stopping) return;
            job = std::move(shared->jobs.front());
            shared->jobs.pop_front();
        }
        HttpResponse response;
        try {
            response = Answer(shared, job);
        } catch (const std::bad_alloc&) {
            // Out of memory for this picture: the program goes on.
            shared->cachedBytes.reset();
            response = Busy(job.prepared, "no memory for the picture now; try again later");
        }
        job.done(std::move(response));
    }
}

class ThreadArtReader : public ArtReader {
  public:
    ThreadArtReader(ArtReaderLimits limits, PictureFilePort port)
        : shared_(std::make_shared<Shared>(limits, std::move(port))), thread_(Work, shared_)
    {
    }

    // NOTE: the thread may be inside a read that does not return (a
    // network path gone): it is let go rather than waited for, and ends
    // when the read does.
    ~ThreadArtReader() override
    {
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            shared_->stopping = true;
            shared_->jobs.clear();
        }
        shared_->wake.notify_all();
        thread_.detach();
    }

    void Read(const ArtQuery& query, HttpResponse prepared,
              std::function<void(HttpResponse)> done) override
    {
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            if (shared_->jobs.size() < shared_->limits.maxWaiting) {
                shared_->jobs.push_back({query, std::move(prepared), std::move(done)});
                shared_->wake.notify_one();
                return;
            }
        }
        done(Busy(prepared, "too many pictures asked for; try again later"));
    }

  private:
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<ArtReader> MakeArtReader(ArtReaderLimits limits, PictureFilePort port)
{
    return std::make_unique<ThreadArtReader>(limits, std::move(port));
}

}  // namespace zentrel::web
