/* What the C guests share: imports and exports under their canonical-ABI names,
 * the flat layouts of the values they pass, and a cabi_realloc of their own,
 * so no guest depends on libc's allocator. Built with clang for wasm32-wasi
 * without libc: the values cross by hand, exactly as the canonical ABI lays
 * them out on a 32-bit memory. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#define GUEST_IMPORT(module, name) __attribute__((import_module(module), import_name(name)))
#define GUEST_EXPORT(name) __attribute__((export_name(name)))

/* list<u8> and string: a pointer and a length. */
typedef struct {
    uint8_t *ptr;
    size_t len;
} abi_list;

/* option<list<u8>>: the case at 0, the list at 4. */
typedef struct {
    uint8_t some;
    abi_list value;
} abi_option_list;

/* result<option<list<u8>>, string>: the case at 0, the payload at 4. */
typedef struct {
    uint8_t is_err;
    union {
        abi_option_list ok;
        abi_list err;
    } u;
} abi_result_option_list;

/* result<list<u8>, string>: the case at 0, the list or the string at 4. */
typedef struct {
    uint8_t is_err;
    abi_list value;
} abi_result_list;

_Static_assert(sizeof(abi_option_list) == 12, "option<list<u8>> is 12 bytes");
_Static_assert(sizeof(abi_result_option_list) == 16, "result<option<list<u8>>, string> is 16 bytes");
_Static_assert(sizeof(abi_result_list) == 12, "result<list<u8>, string> is 12 bytes");

/* A bump allocator over a fixed arena; what the host lowers into the guest lands here. */
static uint8_t guest_arena[64 * 1024];
static size_t guest_used;

GUEST_EXPORT("cabi_realloc")
void *cabi_realloc(void *old, size_t old_size, size_t align, size_t new_size) {
    size_t at = (guest_used + align - 1) & ~(align - 1);
    if (at + new_size > sizeof guest_arena) __builtin_trap();
    guest_used = at + new_size;
    uint8_t *p = guest_arena + at;
    if (old) __builtin_memcpy(p, old, old_size < new_size ? old_size : new_size);
    return p;
}

static abi_list guest_text(const char *s) {
    abi_list l = {(uint8_t *)s, 0};
    while (s[l.len]) l.len++;
    return l;
}
