#pragma once
// The GPU side of kestrin tiles: one texture per tile, holding the latest
// picture of its canvas, kept by tab id like the terminal tiles' paint state.

#include "kestrin/tile/canvas_texture.hpp"

#include <cstdint>
#include <functional>
#include <unordered_map>

namespace tallowin::views::kestrin_tile {

class CanvasGlTexture final : public kestrin::tile::CanvasTexture {
public:
    CanvasGlTexture() = default;
    ~CanvasGlTexture() override;
    CanvasGlTexture(const CanvasGlTexture&) = delete;
    CanvasGlTexture& operator=(const CanvasGlTexture&) = delete;
    CanvasGlTexture(CanvasGlTexture&& other) noexcept;
    CanvasGlTexture& operator=(CanvasGlTexture&&) = delete;

    [[nodiscard]] std::optional<Size> size() const override { return m_id != 0 ? std::optional(m_size) : std::nullopt; }
    void reset(Size size, std::span<const std::uint8_t> rgba) override;
    void write(std::uint32_t x, std::uint32_t y, Size size, std::span<const std::uint8_t> rgba) override;
    [[nodiscard]] std::uint32_t id() const { return m_id; }

private:
    std::uint32_t m_id = 0;
    Size m_size;
};

class KestrinTextures {
public:
    [[nodiscard]] CanvasGlTexture& of(std::uint64_t tab_id) { return m_textures[tab_id]; }
    // Drops the textures of tabs that are gone.
    void keep_only(const std::function<bool(std::uint64_t)>& kept) {
        std::erase_if(m_textures, [&](const auto& entry) { return !kept(entry.first); });
    }

private:
    std::unordered_map<std::uint64_t, CanvasGlTexture> m_textures;
};

} // namespace tallowin::views::kestrin_tile
