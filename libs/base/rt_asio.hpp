#pragma once
// Asio access to the runtime, for .cpp files only (asio is a heavy include).

#include "base/rt.hpp"

#include <asio.hpp>
