#include "kestrin/host/settings.hpp"

#include "kestrin/host/origin.hpp"

#include "base/files.hpp"
#include "base/toml.hpp"

#include <algorithm>

namespace tallowin::kestrin {

bool is_rooted(std::string_view path) { return path.starts_with('/'); }

KestrinSettings parse_kestrin_settings(std::string_view toml_text) {
    KestrinSettings out;
    auto doc = base::toml::parse(toml_text);
    if (!doc) return out;
    const auto* section = doc->get_as<::toml::table>("kestrins");
    if (!section) return out;
    if (const auto* folders = section->get_as<::toml::array>("folders")) {
        for (const auto& element : *folders) {
            const auto* text = element.as_string();
            if (!text || text->get().empty() || !is_rooted(text->get())) continue;
            if (out.folders.size() >= kMaxExtraFolders) continue;
            const std::filesystem::path candidate(text->get());
            if (std::ranges::any_of(out.folders, [&](const std::string& kept) { return same_path(kept, candidate); }))
                continue;
            out.folders.push_back(text->get());
        }
    }
    if (const auto* n = section->get_as<std::int64_t>("max_running"))
        out.max_running = static_cast<unsigned>(std::clamp<std::int64_t>(n->get(), 1, 32));
    return out;
}

KestrinSettings read_kestrin_settings(const std::optional<std::filesystem::path>& config_dir) {
    if (!config_dir) return {};
    auto text = base::read_file(*config_dir / "config.toml", base::toml::kMaxFileBytes);
    if (!text) return {};
    return parse_kestrin_settings(*text);
}

} // namespace tallowin::kestrin
