#pragma once
// The price of baking a document's animations, and its limits.

#include "mosaikon/document.hpp"
#include "mosaikon/error.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace mosaikon {

inline constexpr std::uint64_t kMaxAnims = 128;
inline constexpr std::uint64_t kMaxBakedFrames = 16'384;
// 2^28 pixels composited, for a document and for any one anim.
inline constexpr std::uint64_t kCostBudget = 268'435'456;

struct BudgetContext {
    std::unordered_map<std::string, std::uint64_t> areas; // first sprite of each name
    std::uint64_t canvas_area = 0;

    explicit BudgetContext(const ZelnDocument& doc);
    [[nodiscard]] std::uint64_t area(const std::string& name) const {
        auto it = areas.find(name);
        return it == areas.end() ? 0 : it->second;
    }
};

struct AnimPrice {
    std::uint64_t frames = 0;
    std::uint64_t cost = 0;
};

struct DocumentCost {
    std::uint64_t anims = 0;
    std::uint64_t frames = 0;
    std::uint64_t cost = 0;
};

namespace budget {
[[nodiscard]] AnimPrice anim_cost(const BudgetContext& ctx, const Anim& anim);
[[nodiscard]] Expected<AnimPrice, LintIssue> check_anim(const ZelnDocument& doc, const Anim& anim);
[[nodiscard]] Expected<DocumentCost, LintIssue> check_document(const ZelnDocument& doc);
[[nodiscard]] LintIssue over_budget_issue(std::uint32_t width, std::uint32_t height, const Anim& anim,
                                          std::uint64_t anim_frames, std::uint64_t total_frames,
                                          std::uint64_t total_cost);
} // namespace budget

} // namespace mosaikon
