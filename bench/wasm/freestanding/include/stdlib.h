/*
 * Declares the arena allocator and the trapping calls that libc.c defines; abs is a builtin.
 */
#pragma once
#include <stddef.h>
void* malloc(size_t n);
void* calloc(size_t count, size_t n);
void free(void* p);
void abort(void);
double strtod(const char* s, char** end);
#define abs(x) __builtin_abs(x)
