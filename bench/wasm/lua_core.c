// The Lua interpreter's core, without its standard libraries, as one file
// (the way upstream's onelua.c builds it), configured for builds that have no
// setjmp: a Lua error traps, in every tier and natively alike. The seed of
// its string hashes is fixed so every run hashes alike.
#define LUAI_THROW(L, c) ((void)(c), __builtin_trap())
#define LUAI_TRY(L, c, a) { a }
#define luai_jmpbuf int
#define luai_makeseed(L) 0x5eedu
#define l_signalT int
#define lua_getlocaledecpoint() '.'

#include "lapi.c"
#include "lcode.c"
#include "lctype.c"
#include "ldebug.c"
#include "ldo.c"
#include "ldump.c"
#include "lfunc.c"
#include "lgc.c"
#include "llex.c"
#include "lmem.c"
#include "lobject.c"
#include "lopcodes.c"
#include "lparser.c"
#include "lstate.c"
#include "lstring.c"
#include "ltable.c"
#include "ltm.c"
#include "lundump.c"
#include "lvm.c"
#include "lzio.c"
