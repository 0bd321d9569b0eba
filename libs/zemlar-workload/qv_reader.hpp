#pragma once
// The QV image reader a machine host runs images from its disk with: the
// image code's parser behind the interface program preparation reads.

#include <memory>

namespace qv {
class ShellHost;
}

namespace zemlar_workload {

class QvImages;

// Images whose entry is a component run from its section; images of core
// modules run in a shell built and compiled by `shells`, the engine's.
[[nodiscard]] std::shared_ptr<const QvImages> qv_image_reader(std::shared_ptr<qv::ShellHost> shells);

} // namespace zemlar_workload
