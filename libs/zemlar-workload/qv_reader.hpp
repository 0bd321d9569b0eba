#pragma once
// The QV image reader a machine host runs images from its disk with: the
// image code's parser behind the interface program preparation reads.

#include <memory>

namespace zemlar_workload {

class QvImages;

// Images whose entry is a component run from its section; images of core
// modules are refused, since this computer carries no program shell.
[[nodiscard]] std::shared_ptr<const QvImages> qv_image_reader();

} // namespace zemlar_workload
