#pragma once
// What the AI reads of one vibe before it acts on it: where it stands, the
// merge gate and why it holds, the Quorvel's call, files, reviews, open
// comments, builds and active findings, within 4,000 characters.

#include "plugins/kilnor/vibes/records.hpp"
#include "plugins/util/when.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tallowin::plugins::kilnor_vibes {

struct DetailContext {
    std::optional<std::string> repo; // owner/name, when known
    std::string web_base;            // the Meridel's web address
    std::string user_id;             // the signed-in user
    util::Clock clock = util::system_clock();
};

[[nodiscard]] std::string detail_text(const VibeDetail& detail, const DetailContext& context);

} // namespace tallowin::plugins::kilnor_vibes
