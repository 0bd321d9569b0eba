#pragma once
// Test helper: an atlas of JetBrains Mono's digits at 13 px, built with FreeType.

#include "ui/assets.hpp"

#include <imgui.h>
#include <imgui_freetype.h>

namespace tallowin::ui::testing {

struct SmallAtlas {
    ImFontAtlas atlas;
    ImFont* font = nullptr;
    SmallAtlas() {
        atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
        ImFontConfig cfg;
        cfg.FontDataOwnedByAtlas = false;
        static constexpr ImWchar kDigits[] = {0x20, 0x39, 0};
        const auto face = app::assets::jbmono_regular();
        font = atlas.AddFontFromMemoryTTF(const_cast<std::byte*>(face.data()), static_cast<int>(face.size()), 13, &cfg,
                                          kDigits);
        atlas.Build();
    }
};

} // namespace tallowin::ui::testing
