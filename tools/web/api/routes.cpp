/*
 * Holds the fixed routes in one table that pairs each path and method with its handler; the list
 * of paths is derived from it, so a route added to the table appears in both.
 */
#include "tools/web/api/routes.h"

#include "tools/web/api/art.h"
#include "tools/web/api/player_routes.h"

namespace zentrel::web {

const std::vector<Route>& ApiRoutes()
{
    // Built on the first call and kept until the program ends, so the reference stays valid. The
    // handlers made here are shared by all requests and must keep no state of a single one. A path
    // with a variable part, such as PlayEntryPath's, has no row.
    static const std::vector<Route> routes = {
        {"/api/v1/state", kGet, GetState},
        {"/api/v1/playlist", kGet, GetPlaylist},
        {"/api/v1/art", kGet, GetArt},
        {"/api/v1/events", kGet, GetEvents},
        {"/api/v1/play", kPost, Button(CommandKind::Play)},
        {"/api/v1/pause", kPost, Button(CommandKind::Pause)},
        {"/api/v1/play-pause", kPost, Button(CommandKind::PlayPause)},
        {"/api/v1/stop", kPost, Button(CommandKind::Stop)},
        {"/api/v1/next", kPost, Button(CommandKind::Next)},
        {"/api/v1/previous", kPost, Button(CommandKind::Previous)},
        {"/api/v1/quit", kPost, Button(CommandKind::QuitPlayer)},
        {"/api/v1/volume", kPut, Setting({"level", "delta"}, SetVolume)},
        {"/api/v1/position", kPut, Setting({"seconds", "delta"}, SetPosition)},
        {"/api/v1/rating", kPut, Setting({"rating"}, SetRating)},
        {"/api/v1/shuffle", kPut, Setting({"on"}, Switch(CommandKind::SetShuffle))},
        {"/api/v1/repeat", kPut, Setting({"on"}, Switch(CommandKind::SetRepeat))},
    };
    return routes;
}

const std::vector<std::string>& ApiRoutePaths()
{
    // Copied once from the table, in its order; later calls return the same vector.
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> all;
        for (const Route& route : ApiRoutes()) all.push_back(route.path);
        return all;
    }();
    return paths;
}

}  // namespace zentrel::web
