#pragma once
// The machine's fonts as kestrin canvases draw with them: found through
// fontconfig, as the window's own text finds them, each file mapped once
// (never copied) and kept while the faces live.

#include "kestrin-runtime/canvas/fallback_faces.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tallowin::platform {
struct FontFile;
class MappedFile;
} // namespace tallowin::platform

namespace tallowin::kestrin {

class InstalledFonts final : public kestrin_runtime::FontFinder {
  public:
    [[nodiscard]] std::optional<kestrin_runtime::InstalledFont> colour_font_for(char32_t c) override;
    [[nodiscard]] std::optional<kestrin_runtime::InstalledFont> font_for(char32_t c) override;

  private:
    [[nodiscard]] std::optional<kestrin_runtime::InstalledFont> mapped(const std::optional<platform::FontFile>& file);

    std::mutex m_mutex;
    // By path and face; none: the file could not be mapped, and is not tried again.
    std::map<std::pair<std::string, int>, std::shared_ptr<const platform::MappedFile>> m_files;
};

// The faces every kestrin canvas of the program shares.
[[nodiscard]] std::shared_ptr<kestrin_runtime::FallbackFaces> installed_faces();

} // namespace tallowin::kestrin
