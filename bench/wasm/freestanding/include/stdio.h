// Included by some vendored files that print nothing in these builds.
#pragma once
#include <stddef.h>
int snprintf(char* restrict s, size_t n, const char* restrict format, ...);
