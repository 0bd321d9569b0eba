#include "plugins/scrivet/helpers.hpp"
#include "plugins/scrivet/verbs.hpp"

#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"
#include "plugins/util/when.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::plugins::scrivet {
namespace {

constexpr std::uint64_t kDefaultWidth = 3'500;
constexpr std::uint64_t kMostWidth = 3'700;
constexpr std::uint64_t kLeastWidth = 200;
constexpr std::size_t kAnswerBudget = 3'999;

std::string body_part(std::string_view body, std::uint64_t from, std::uint64_t width, std::size_t header_chars) {
    const std::size_t total = util::char_count(body);
    if (total == 0) return "(the page is empty)\n";
    if (from >= total) return fmt::format("(the page is only {} characters long — nothing from {} on)\n", total, from);
    const std::size_t reserve = util::char_count(fmt::format("(characters {}–{} of {})\n", total, total, total)) +
                                util::char_count(fmt::format("(+{} more characters — continue with from: {})\n", total,
                                                             total));
    const std::size_t spent = header_chars + reserve;
    const std::size_t budget = spent >= kAnswerBudget ? 0 : kAnswerBudget - spent;
    const std::size_t length = std::max<std::size_t>(std::min<std::size_t>(budget, width), kLeastWidth);

    const std::size_t start = base::first_chars(body, from).size();
    std::string_view window = base::first_chars(body.substr(start), length);
    if (start + window.size() < body.size()) {
        // A line break past the window's middle ends it there, so a window ends with a whole line.
        if (const auto brk = window.rfind('\n'); brk != std::string_view::npos && brk > window.size() / 2)
            window = window.substr(0, brk + 1);
    }
    const std::size_t end = from + util::char_count(window);
    std::string out;
    if (from > 0 || end < total) out += fmt::format("(characters {}–{} of {})\n", from, end, total);
    out += window;
    if (!window.ends_with('\n')) out += "\n";
    if (end < total) out += fmt::format("(+{} more characters — continue with from: {})\n", total - end, end);
    return out;
}

} // namespace

Answer page(const ScrivetConnection& c, const base::json::Value& args) {
    if (auto given = util::args::req_str(args, "page"); !given) return std::unexpected(given.error().message);
    auto id = page_ref(args, "page");
    if (!id) return std::unexpected(id.error().message);
    auto from = util::args::opt_u64(args, "from", 0, UINT64_MAX);
    if (!from) return std::unexpected(from.error().message);
    auto width = util::args::opt_u64(args, "max_chars", kDefaultWidth, kMostWidth);
    if (!width) return std::unexpected(width.error().message);

    auto read = page_by_id(c, **id);
    if (!read) return std::unexpected(failure_about(fmt::format("page {}", **id), std::move(read).error()));
    const Page& p = *read;
    std::vector<std::string> facts{"space " + util::clip_name(p.space_id), fmt::format("version {}", p.current_version)};
    if (!base::trim(p.updated_at).empty()) facts.push_back("updated " + util::when(p.updated_at));
    if (p.parent_page_id && !base::trim(*p.parent_page_id).empty())
        facts.push_back("parent " + util::clip_name(base::trim(*p.parent_page_id)));
    std::string out = fmt::format("{} — {}\n{}\n{}\n", util::clip_name(p.id), util::display_title(p.title),
                                  fmt::join(facts, " · "), util::one_line(page_link(c, **id), 300));
    const std::size_t header_chars = util::char_count(out);
    out += body_part(util::sanitize_untrusted(p.body_markdown), *from, std::max(*width, kLeastWidth), header_chars);
    return out;
}

} // namespace tallowin::plugins::scrivet
