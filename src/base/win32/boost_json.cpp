// Boost.JSON's implementation, compiled once: the Windows build uses the library as headers only, with no
// prebuilt Boost of its own.
#include <boost/json/src.hpp>
