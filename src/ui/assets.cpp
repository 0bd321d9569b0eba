/*
 * Turns symbols linked into the program into byte spans, one accessor per asset, and hands the
 * font spans back to the platform layer to drop their pages.
 */
#include "ui/assets.hpp"

#include "platform/memory.hpp"

// The length is the distance between two symbols: for icon_png, tallowin_asset_icon_png_end minus
// tallowin_asset_icon_png. Nothing is copied.
#define TALLOWIN_ASSET(name)                                                              \
    extern "C" const std::byte tallowin_asset_##name[];                                   \
    extern "C" const std::byte tallowin_asset_##name##_end[];                             \
    std::span<const std::byte> tallowin::app::assets::name() {                            \
        return {tallowin_asset_##name, static_cast<std::size_t>(tallowin_asset_##name##_end - \
                                                                tallowin_asset_##name)};  \
    }

TALLOWIN_ASSET(jbmono_regular)
TALLOWIN_ASSET(jbmono_medium)
TALLOWIN_ASSET(jbmono_bold)
TALLOWIN_ASSET(jbmono_italic)
TALLOWIN_ASSET(jbmono_bold_italic)
TALLOWIN_ASSET(fallback_sans)
TALLOWIN_ASSET(fallback_serif)
TALLOWIN_ASSET(icon_png)

void tallowin::app::assets::drop_resident_faces() noexcept {
    // The icon is left out, as only faces are dropped here.
    for (const auto face : {jbmono_regular(), jbmono_medium(), jbmono_bold(), jbmono_italic(), jbmono_bold_italic(),
                            fallback_sans(), fallback_serif()})
        tallowin::platform::drop_constant_pages(face);
}
