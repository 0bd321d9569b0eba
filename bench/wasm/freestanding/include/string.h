// The little of the C library the vendored kernels use, for their wasm32
// builds, which link no C library (libc.c defines these).
#pragma once
#include <stddef.h>
void* memcpy(void* restrict dst, const void* restrict src, size_t n);
void* memmove(void* dst, const void* src, size_t n);
void* memset(void* dst, int value, size_t n);
int memcmp(const void* a, const void* b, size_t n);
size_t strlen(const char* s);
char* strchr(const char* s, int c);
char* strcpy(char* restrict dst, const char* restrict src);
int strcmp(const char* a, const char* b);
int strcoll(const char* a, const char* b);
size_t strspn(const char* s, const char* accept);
char* strpbrk(const char* s, const char* accept);
