#pragma once
// The forge's vibe plug-in: the verbs on change requests (vibes), the
// Quorvel reviewer and the IC budget. Read-only after the Daemon builds it;
// each call takes the hub's session, reads its arguments, talks to the
// forge and answers through one exit that clips long answers.

#include "plugins/kilnor/plugin_common.hpp"
#include "plugins/kilnor_vibes/git/settings.hpp"
#include "plugins/util/when.hpp"

#include <chrono>
#include <functional>

namespace tallowin::plugins::kilnor_vibes {

// How a wait passes time: the clock it reads and the sleep it takes.
struct Pacing {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};
[[nodiscard]] Pacing real_pacing();

class KilnorVibesPlugin final : public kilnor::ForgePlugin {
public:
    struct Options {
        ClientSource client;
        std::chrono::milliseconds timeout{25'000};
        std::chrono::milliseconds long_timeout{120'000};
        std::chrono::milliseconds review_poll{5'000};
        util::Clock clock = util::system_clock(); // ages in answers
        Pacing pacing = real_pacing();
        GitSettings git; // pushes and fetches with the Meridel's token
    };
    explicit KilnorVibesPlugin(Options options);
    explicit KilnorVibesPlugin(ClientSource client = {}) : KilnorVibesPlugin(Options{.client = std::move(client)}) {}

    [[nodiscard]] std::vector<VerbSpec> verbs() const override;
    [[nodiscard]] std::expected<std::string, std::string>
    call(std::string_view verb, const base::json::Value& args,
         std::optional<std::string> working_folder) const override;
    [[nodiscard]] std::expected<std::string, std::string>
    call_confined(std::string_view verb, const base::json::Value& args, std::optional<std::string> working_folder,
                  const util::ChildConfiner& confine) const override;
    [[nodiscard]] std::optional<std::string> preface() const override;

    [[nodiscard]] const Options& options() const { return options_; }

private:
    Options options_;
};

// The common exit: a success of more than 6,000 characters is cut to its
// first 5,930 and a note; a failure passes whole.
[[nodiscard]] std::expected<std::string, std::string> clip_answer(std::expected<std::string, std::string> answer);

} // namespace tallowin::plugins::kilnor_vibes
