// Boost.JSON compiled into this library, so no compiled Boost is needed (nor shipped to Windows).
#include <boost/json/src.hpp>
