// Included by some vendored files that print nothing in these builds.
#pragma once
#include <stddef.h>
