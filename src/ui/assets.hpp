#pragma once
// Files built into the program (see embed_assets.cmake): the five JetBrains
// Mono faces, the fallback face for symbols and the window icon.

#include <cstddef>
#include <span>

namespace tallowin::app::assets {

[[nodiscard]] std::span<const std::byte> jbmono_regular();
[[nodiscard]] std::span<const std::byte> jbmono_medium();
[[nodiscard]] std::span<const std::byte> jbmono_bold();
[[nodiscard]] std::span<const std::byte> jbmono_italic();
[[nodiscard]] std::span<const std::byte> jbmono_bold_italic();
[[nodiscard]] std::span<const std::byte> fallback_sans();
[[nodiscard]] std::span<const std::byte> fallback_serif();
[[nodiscard]] std::span<const std::byte> icon_png();

// Lets go of the pages of the faces a bake read: they are the program file's,
// and the next bake reads them again from the page cache.
void drop_resident_faces() noexcept;

} // namespace tallowin::app::assets
