/*
 * Assertions vanish with their condition unevaluated; static ones still check at compile time.
 */
#pragma once
#define assert(condition) ((void)0)
#define static_assert _Static_assert
