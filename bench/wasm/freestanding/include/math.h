/*
 * Declares float functions that libc.c defines as traps; floor and HUGE_VAL are compiler builtins.
 */
#pragma once
#define HUGE_VAL __builtin_huge_val()
#define floor(x) __builtin_floor(x)
double fmod(double x, double y);
double pow(double x, double y);
double frexp(double x, int* exponent);
double ldexp(double x, int exponent);
