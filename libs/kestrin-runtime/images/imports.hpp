#pragma once
// The image imports: `image_load` hands a source to the kestrin's loader and
// answers an id at once; the rest ask for, draw and free what it loaded.

#include "kestrin-runtime/linker.hpp"

namespace kestrin_runtime {

// Puts this family's bodies into `bodies`, by import name.
void add_image_bodies(HostBodies& bodies);

} // namespace kestrin_runtime
