/*
 * Bakes a document's animations into one picture of stacked frame strips, has a vision model judge
 * that picture, and ranks takes against each other. frame_sheet builds the picture with blend and
 * collects the row data alongside, so the rows watch_round sends match the strips in number and
 * order. The critique and the changed-sprite count end up both in the returned take and in its
 * copy in the log, where best_take can then weigh them.
 */
#include "mosaikon/llm/forge/animate/watch.hpp"

#include "mosaikon/llm/forge/draw_pass.hpp"
#include "mosaikon/llm/forge/judging.hpp"
#include "mosaikon/llm/prompts.hpp"
#include "mosaikon/render.hpp"
#include "mosaikon/views.hpp"

#include <algorithm>

namespace mosaikon::forge::animate {

namespace {

constexpr std::array<std::uint8_t, 4> kSheetBackground = {12, 12, 16, 255};

// Source-over: the strip's pixel laid on the sheet.
void blend(RgbaImage& sheet, std::uint32_t x, std::uint32_t y, std::array<std::uint8_t, 4> src) {
    if (src[3] == 255) {
        sheet.set(x, y, src);
        return;
    }
    if (src[3] == 0) return;
    auto dst = sheet.at(x, y);
    const std::uint32_t a = src[3];
    std::array<std::uint8_t, 4> out{};
    // The colours are mixed as if the sheet were opaque, which holds because frame_sheet fills it
    // with alpha 255 first. Adding 127 rounds to the nearest step: 200 at alpha 128 over 12 gives
    // (25600 + 1524 + 127) / 255 = 106.
    for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>((src[c] * a + dst[c] * (255 - a) + 127) / 255);
    out[3] = static_cast<std::uint8_t>(a + (dst[3] * (255 - a) + 127) / 255);
    sheet.set(x, y, out);
}

} // namespace

std::uint32_t sheet_scale(std::uint32_t width, std::uint32_t height) {
    // The inner 1 keeps a zero-sized canvas from dividing by zero. A 32-pixel side gives 192 / 32
    // = 6, an 8-pixel side 24 cut to 16, and a 100-pixel side 1 raised to 3.
    return std::clamp<std::uint32_t>(192 / std::max({width, height, 1U}), 3, 16);
}

std::optional<FrameSheet> frame_sheet(const ZelnDocument& document) {
    RenderOptions o;
    o.background = RenderOptions::kCheckerboard;
    o.scale = sheet_scale(document.width, document.height);
    o.margin = 1;
    std::vector<RgbaImage> strips;
    FrameSheet sheet;
    for (const auto& anim : document.anims) {
        auto baked = timeline::bake_anim(document, anim);
        if (!baked) continue;
        auto order = baked->play_order();
        RgbaImage strip = render::anim_strip(*baked, document.palette, o);
        const std::size_t n = order.size();
        const std::size_t shown = std::min(n, kSheetFrames);
        const std::uint32_t e = strip.width;
        // The strip is treated as n equal columns and cut after the last shown one: 20 frames on
        // 640 pixels keep 32 * 16 = 512. The inner max avoids dividing by zero for an empty play
        // order; the outer bounds hold the width between one pixel and the strip's own.
        const auto keep = static_cast<std::uint32_t>(
            std::min<std::size_t>(e, std::max<std::size_t>(1, (e / std::max<std::size_t>(n, 1)) * shown)));
        RgbaImage cut(keep, strip.height);
        for (std::uint32_t y = 0; y < strip.height; ++y)
            for (std::uint32_t x = 0; x < keep; ++x) cut.set(x, y, strip.at(x, y));
        SheetRow row{anim.name, {}};
        // Durations follow play order, so a frame played twice is listed twice.
        for (std::size_t i = 0; i < shown; ++i) row.durations.push_back(baked->frames[order[i]].duration);
        strips.push_back(std::move(cut));
        sheet.rows.push_back(std::move(row));
    }
    if (strips.empty()) return std::nullopt;
    const std::uint32_t gap = 3 * o.scale;
    std::uint32_t width = 0, height = 0;
    for (const auto& s : strips) {
        width = std::max(width, s.width);
        height += s.height + gap;
    }
    RgbaImage picture(width, height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) picture.set(x, y, kSheetBackground);
    std::uint32_t top = 0;
    for (const auto& s : strips) {
        for (std::uint32_t y = 0; y < s.height; ++y)
            for (std::uint32_t x = 0; x < s.width; ++x) blend(picture, x, top + y, s.at(x, y));
        top += s.height + gap;
    }
    auto png = render::encode_png(picture);
    if (!png) return std::nullopt;
    sheet.png = std::move(*png);
    return sheet;
}

Outcome<Take> watch_round(const ForgeOptions& options, Take take, const ZelnDocument& finished,
                          std::string_view subject, std::string_view motion, ForgeLog& log) {
    const auto changed = static_cast<std::int64_t>(sprite_changes(finished, take.document).size());
    take.changed_sprites = changed;
    if (options.vision_model && take.clean()) {
        auto sheet = frame_sheet(take.document);
        if (!sheet) {
            take.critique.reset();
        } else {
            const auto& doc = take.document;
            auto request = vision_request(
                options, prompt::watch(subject, motion, sheet->rows, doc.width, doc.height, doc.palette), sheet->png);
            auto reply = send(options, std::move(request));
            if (!reply) return std::unexpected(std::move(reply.error()));
            Critique critique = Critique::parse(reply->content);
            auto event = RoundEvent::make(log.next_round(), Stage::Watch, *reply, {}, critique.fixes, true, "");
            event.critique = critique;
            log.publish(std::move(event));
            take.critique = std::move(critique);
        }
    }
    // The newest logged take with the same reply and no critique yet is the copy to update. This
    // runs without a vision model too, since the count is needed for ranking either way.
    for (auto it = log.takes.rbegin(); it != log.takes.rend(); ++it) {
        if (!it->critique && it->reply == take.reply) {
            it->changed_sprites = changed;
            it->critique = take.critique;
            break;
        }
    }
    return take;
}

std::optional<Take> best_take(const std::vector<Take>& takes, bool eye) {
    const Take* best = nullptr;
    std::optional<TakeRank> best_rank;
    for (const auto& t : takes) {
        auto r = rank(t, eye);
        if (!best_rank || r >= *best_rank) {
            best = &t;
            best_rank = r;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

} // namespace mosaikon::forge::animate
