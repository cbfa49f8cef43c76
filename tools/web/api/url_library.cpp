// Boost.URL's compiled part, built into this program: the header-only form
// of the library, so that no Linux library is linked.
#include <boost/url/src.hpp>
