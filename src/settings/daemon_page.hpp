#pragma once
// What the settings window's Daemon page decides without drawing: where the
// Daemon thinks, the gateway's line and model list, the budget line and the
// header, from the draft and a snapshot of the running app.

#include "ai/nexary.hpp"
#include "ai/settings.hpp"
#include "settings/draft.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::settings {

// When several buttons are clicked in one frame, the last one drawn wins.
enum class DaemonPageAction : std::uint8_t {
    ResetBudget,
    TurnOn,
    TurnOff,
    Check,
    ChooseFace,
    AskGatewayAgain,
    OpenAccount,
    None
};

struct BudgetFigures {
    double spent_usd = 0;
    double daily_cap_usd = 0; // 0: no cap
    std::uint32_t calls_this_hour = 0;
    std::uint32_t hourly_cap = 0; // 0: no cap
    bool cost_unknown = false;
};

// The running app as the page sees it this frame.
struct DaemonPageStatus {
    std::optional<BudgetFigures> budget; // while the Daemon runs
    std::optional<std::string> name;
    std::optional<std::string> memory_line;
    // Why every command it would run on its own waits for a click, when no sandbox can be made.
    std::optional<std::string> sandbox_line;
    // None: the gateway is still being asked.
    std::optional<ai::NexaryState> gateway;
    bool running = false;
    bool signed_in = false;
};

enum class ProviderChoice : std::uint8_t { Automatic, Meridel, ThisComputer, SettingsFile };
[[nodiscard]] ProviderChoice classify_provider(std::string_view provider);
// The provider text a radio button writes.
[[nodiscard]] std::string_view provider_text(ProviderChoice choice);

// "your OBRIX Daemon", or "Pim · your OBRIX Daemon".
[[nodiscard]] std::string daemon_title(const std::optional<std::string>& name);

// At 80 % of either cap.
[[nodiscard]] bool budget_is_amber(const BudgetFigures& figures);

// "name · 4.7 GB · sees pictures"; the name alone when it is not listed.
[[nodiscard]] std::string model_label(const std::vector<ai::NexaryModel>& models, std::string_view name);

// "nexary 1.2 · 3 models", or the sentence of why it cannot serve.
[[nodiscard]] std::string gateway_line(const ai::NexaryState& state);

struct ModelChoices {
    std::string face;
    struct Entry {
        std::string label, value;
        bool selected = false;
    };
    std::vector<Entry> entries;
};
// The model drop-down: the gateway's own choice (empty value), then its models.
[[nodiscard]] ModelChoices model_choices(const ai::NexaryReady& ready, const std::string& model);

// Whether the model row shows: the gateway is in play and has answered.
[[nodiscard]] bool shows_model_row(std::string_view provider, const std::optional<ai::NexaryState>& gateway);

// The note about the yes/no look before a check-in.
[[nodiscard]] std::string_view gate_note(const ai::AiSettings& ai);

// The settings-file line for a provider the radio buttons do not name.
[[nodiscard]] std::string settings_file_line(std::string_view provider, std::string_view model);

// Where the Daemon thinks as the draft stands: what its brain runs. A brain
// role of its own is what runs, not [ai]'s provider and model.
struct BrainPlace {
    ProviderChoice choice = ProviderChoice::Automatic;
    std::string provider; // as written: the brain's own, else [ai]'s
    std::string model;    // empty: the provider's own default
};
[[nodiscard]] BrainPlace brain_place(const SettingsDraft& draft);

// A place picked on the page: [ai] names it with its own model choice, and
// the brain follows [ai], its own provider and model gone.
void choose_place(SettingsDraft& draft, ProviderChoice choice);
// A model picked on the page runs where the brain takes its model from.
void choose_model(SettingsDraft& draft, std::string model);

} // namespace tallowin::settings
