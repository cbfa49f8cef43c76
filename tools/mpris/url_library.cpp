// Boost.URL's compiled part, built into this program: Debian ships the
// library's headers only.
#include <boost/url/src.hpp>
