#pragma once
// The settings window's working copy: everything the pages edit, and what the
// last save wrote, so a save writes only what changed where that matters.
// Nothing here reaches config.toml until the user saves.

#include "ai/settings.hpp"
#include "app_config.hpp"
#include "base/channel.hpp"
#include "daemon/brain/probe.hpp"
#include "daemon/config.hpp"
#include "settings/gateway_probe.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::settings {

enum class SettingsPage : std::uint8_t { General, Daemon, Machines, Account };

// The check that the Daemon's brain answers: none until the user asks; then
// the worker's channel, and its answer once one came.
struct ModelCheck {
    std::shared_ptr<base::Channel<daemon::ProbeResult>> receiver;
    std::optional<daemon::ProbeResult> result;
};

// The window's check line: none before a check; its answer once it came
// (taken from the channel without waiting), else that it is still checking.
struct CheckLine {
    enum class Kind : std::uint8_t { Checking, Answered, Failed };
    Kind kind = Kind::Checking;
    std::string text;
};
[[nodiscard]] std::optional<CheckLine> check_line(ModelCheck& check);

struct SettingsDraft {
    std::string theme;
    // The theme name the file holds as far as the window knows.
    std::string saved_theme;
    AppConfig app;
    // `app` and `daemon` as the window opened or last saved them: a save
    // writes only what the user changed since.
    AppConfig saved_app;
    daemon::DaemonConfig saved_daemon;
    ai::ProviderSettings provider;
    ai::AiSettings ai;
    ai::ProviderSettings saved_provider;
    ai::AiSettings saved_ai;
    daemon::DaemonConfig daemon;
    bool machines_auto_update = true;
    std::optional<std::string> notice;
    SettingsPage page = SettingsPage::General;
    // Empty until the window's first frame starts a probe.
    std::shared_ptr<GatewayProbeSlot> gateway_probe;
    ModelCheck check;
    // The account page's hub address field.
    std::string hub_address;
};

// Puts the draft's settings of its current page back to their defaults, not
// saved; returns the notice. The theme of the general page is the caller's:
// it must be applied again, not only named.
std::string reset_page(SettingsDraft& draft);

// The meaning of [app] resume_agents: run, type or off.
enum class ResumeAgents : std::uint8_t { Run, Type, Off };
[[nodiscard]] ResumeAgents parse_resume_agents(std::string_view text);
[[nodiscard]] std::string_view resume_agents_word(ResumeAgents value);
[[nodiscard]] std::string_view resume_agents_label(ResumeAgents value);

} // namespace tallowin::settings
