/*
 * Finds an installed font for a character through the platform and returns it as mapped bytes.
 * Both lookups end in one mutex-guarded map keyed by path and face index, so later characters that
 * land on the same face reuse its mapping.
 */
#include "kestrin/installed_fonts.hpp"

#include "platform/font_files.hpp"
#include "platform/mapped_file.hpp"

#include "base/log.hpp"

namespace tallowin::kestrin {

std::optional<kestrin_runtime::InstalledFont> InstalledFonts::colour_font_for(char32_t c) {
    return mapped(platform::color_font_file_for(c));
}

std::optional<kestrin_runtime::InstalledFont> InstalledFonts::font_for(char32_t c) {
    return mapped(platform::font_file_for(c));
}

std::optional<kestrin_runtime::InstalledFont> InstalledFonts::mapped(const std::optional<platform::FontFile>& file) {
    if (!file) return std::nullopt;
    const std::lock_guard lock(m_mutex);
    // A new key starts with a null pointer, and a failed mapping leaves it null. Later calls then
    // find the key, skip the mapping and return none without a second warning.
    auto [it, fresh] = m_files.try_emplace({file->path.string(), file->index});
    if (fresh) {
        if (auto opened = platform::map_shared(file->path)) {
            it->second = std::move(*opened);
            base::log::info("tallowin::kestrin", "kestrins :: canvas text draws from the installed font {}",
                            file->path.string());
        } else {
            base::log::warn("tallowin::kestrin", "kestrins :: could not read the installed font {}: {}",
                            file->path.string(), opened.error().message);
        }
    }
    if (!it->second) return std::nullopt;
    // The mapping's owner travels with the view of its bytes.
    return kestrin_runtime::InstalledFont{it->second->bytes(), file->index, it->second};
}

std::shared_ptr<kestrin_runtime::FallbackFaces> installed_faces() {
    return std::make_shared<kestrin_runtime::FallbackFaces>(std::make_shared<InstalledFonts>());
}

} // namespace tallowin::kestrin
