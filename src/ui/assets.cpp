#include "ui/assets.hpp"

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
