# zentrel-web's sources by layer, paths from tools/web/: the one list that
# the Windows build (tools/web/CMakeLists.txt) and the native sanitizer build
# (linux/web/CMakeLists.txt) both take. A platform port lives beside what it
# ports: the *_windows.cpp and *_posix.cpp sides are listed apart.

# The state the API serves and the player side produces, and its JSON.
set(WEB_STATE_SOURCES state/state.cpp state/wide_text.cpp)

# The player side: the job queue builds everywhere; the watcher sends window
# messages and is Windows only.
set(WEB_PLAYER_PORTABLE_SOURCES
    player/job_queue.cpp player/snapshot_hub.cpp player/title_cache.cpp)
set(WEB_PLAYER_WINDOWS_SOURCES player/watcher.cpp)

# The API: a handler from a request and the state to an outcome, pairing,
# the page's files; no sockets.
set(WEB_API_SOURCES
    api/api.cpp api/access_checks.cpp api/answers.cpp api/art.cpp api/art_reader.cpp
    api/handler_context.cpp api/http_types.cpp api/json_body.cpp api/page_serving.cpp
    api/pairing.cpp api/player_routes.cpp api/routes.cpp api/token_digest.cpp api/url_library.cpp)
set(WEB_API_WINDOWS_SOURCES api/token_digest_windows.cpp api/picture_file_windows.cpp)
set(WEB_API_POSIX_SOURCES api/token_digest_posix.cpp api/picture_file_posix.cpp)

# HTTP: connections, framing, event streams and limits; knows nothing of the
# player but the state source interface.
set(WEB_HTTP_SOURCES
    http/listener.cpp http/session.cpp http/event_stream.cpp http/slot.cpp http/http_message.cpp
    http/compression.cpp)

# Start-up: options, the token file, the addresses for phones, the service
# that ties the watcher and the server together.
set(WEB_SERVICE_PORTABLE_SOURCES service/network_addresses.cpp)
set(WEB_SERVICE_WINDOWS_SOURCES
    service/options.cpp service/access_token.cpp service/network_addresses_windows.cpp)

# The sources that build natively as well, for the sanitizers and the fuzz
# target.
set(WEB_PORTABLE_SOURCES
    ${WEB_STATE_SOURCES} ${WEB_PLAYER_PORTABLE_SOURCES} ${WEB_API_SOURCES}
    ${WEB_API_POSIX_SOURCES} ${WEB_HTTP_SOURCES} ${WEB_SERVICE_PORTABLE_SOURCES})
