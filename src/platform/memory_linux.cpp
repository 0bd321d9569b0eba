#include "platform/memory.hpp"

#include <malloc.h>

namespace tallowin::platform {

void return_free_memory() {
#if defined(__GLIBC__)
    (void)::malloc_trim(0);
#endif
}

} // namespace tallowin::platform
