#pragma once
#include <stddef.h>
void* malloc(size_t n);
void* calloc(size_t count, size_t n);
void free(void* p);
