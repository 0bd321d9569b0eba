/*
 * Turns the settings draft and the gateway's state into the choices and texts of the Daemon page,
 * without drawing anything. The brain may follow the shared provider or name its own, and
 * own_brain_provider is the single test for that. brain_place uses it to report what runs, and
 * choose_model uses it to decide where a picked model is written. choose_place removes the brain's
 * own provider and model, so later calls see the shared ones.
 */
#include "settings/daemon_page.hpp"

#include "ai/llm.hpp"
#include "ai/roles.hpp"
#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>

namespace tallowin::settings {
namespace {

constexpr std::string_view kDaemonName = "OBRIX Daemon";
constexpr std::uint64_t kUnknownSize = std::numeric_limits<std::uint64_t>::max();

// The characters are taken as unsigned char because std::tolower is undefined for negative values,
// which UTF-8 bytes can be as plain char. Texts of different length compare unequal.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Units are decimal: 4,700,000,000 bytes give "4.7 GB" and 650,000,000 give "650 MB". The largest
// 64-bit value marks an unknown size.
std::string size_text(std::uint64_t bytes) {
    if (bytes == kUnknownSize) return "?";
    const double x = static_cast<double>(bytes);
    if (x / 1'000'000'000 >= 1) return fmt::format("{:.1f} GB", x / 1'000'000'000);
    return fmt::format("{:.0f} MB", x / 1'000'000);
}

} // namespace

// "auto" and blank text are settled before parsing. A provider without a radio button of its own
// becomes SettingsFile.
ProviderChoice classify_provider(std::string_view provider) {
    if (provider.size() == 4 && equals_ignoring_case(provider, "auto")) return ProviderChoice::Automatic;
    if (base::trim(provider).empty()) return ProviderChoice::Automatic;
    switch (ai::parse_provider_kind(provider)) {
    case ai::ProviderKind::Meridel: return ProviderChoice::Meridel;
    case ai::ProviderKind::Nexary: return ProviderChoice::ThisComputer;
    default: return ProviderChoice::SettingsFile;
    }
}

std::string_view provider_text(ProviderChoice choice) {
    switch (choice) {
    case ProviderChoice::Meridel: return "meridel";
    case ProviderChoice::ThisComputer: return "nexary";
    case ProviderChoice::Automatic:
    case ProviderChoice::SettingsFile: break;
    }
    // SettingsFile has no text of its own, so writing it back gives "auto" and the provider from
    // the file would be lost.
    return "auto";
}

std::string daemon_title(const std::optional<std::string>& name) {
    if (name) {
        const std::string_view trimmed = base::trim(*name);
        // A name that only repeats the default one is ignored, as the title would say the same
        // thing twice.
        if (!trimmed.empty() && !equals_ignoring_case(trimmed, kDaemonName) && !equals_ignoring_case(trimmed, "daemon"))
            return fmt::format("{} · your {}", trimmed, kDaemonName);
    }
    return fmt::format("your {}", kDaemonName);
}

bool budget_is_amber(const BudgetFigures& f) {
    // Compares whole numbers, widened to 64 bits so the products cannot overflow. With a cap of
    // 10, 8 calls give 80 >= 80 and turn amber; 7 give 70 and do not.
    const bool calls = f.hourly_cap != 0 && std::uint64_t{f.calls_this_hour} * 10 >= std::uint64_t{f.hourly_cap} * 8;
    const bool spend = f.daily_cap_usd > 0 && f.spent_usd >= 0.8 * f.daily_cap_usd;
    return calls || spend;
}

std::string model_label(const std::vector<ai::NexaryModel>& models, std::string_view name) {
    const auto found = std::ranges::find(models, name, &ai::NexaryModel::name);
    if (found == models.end()) return std::string(name);
    return fmt::format("{} · {}{}", found->name, size_text(found->size_bytes), found->vision ? " · sees pictures" : "");
}

std::string gateway_line(const ai::NexaryState& state) {
    if (const auto* ready = std::get_if<ai::NexaryReady>(&state)) {
        const std::size_t n = ready->models.size();
        return fmt::format("nexary {} · {} model{}", ready->version, n, n == 1 ? "" : "s");
    }
    // std::get throws if the state holds neither type, so a third alternative in NexaryState would
    // need its own branch here.
    return std::get<ai::NexaryStatus>(state).message();
}

// A model the gateway does not list still shows by its bare name on the closed drop-down, but no
// entry is marked as selected.
ModelChoices model_choices(const ai::NexaryReady& ready, const std::string& model) {
    const std::string pick = ai::nexary::default_model(ready).value_or("?");
    const std::string own = fmt::format("nexary's choice ({})", pick);
    ModelChoices out;
    out.face = base::trim(model).empty() ? own : model_label(ready.models, model);
    out.entries.push_back({own, "", model.empty()});
    for (const auto& m : ready.models) out.entries.push_back({model_label(ready.models, m.name), m.name, model == m.name});
    return out;
}

bool shows_model_row(std::string_view provider, const std::optional<ai::NexaryState>& gateway) {
    // Stays hidden while the gateway has not answered or cannot serve, since there is no model
    // list to offer then.
    if (!gateway || !std::holds_alternative<ai::NexaryReady>(*gateway)) return false;
    // "auto" becomes "nexary" here, so an automatic choice shows the row too.
    const bool automatic = equals_ignoring_case(provider, "auto");
    if (automatic) return ai::normalize_provider(provider) == "nexary";
    return !base::trim(provider).empty() && ai::parse_provider_kind(provider) == ai::ProviderKind::Nexary;
}

std::string_view gate_note(const ai::AiSettings& ai) {
    const auto gate = ai::roles::resolve_model(ai, ai::AiRole::Gate);
    // Without a resolved gate model the kind is Unknown, which leads to the note that makes no
    // claim about where the look runs.
    const auto kind = gate ? ai::parse_provider_kind(gate->provider) : ai::ProviderKind::Unknown;
    if (gate && (kind == ai::ProviderKind::Nexary || kind == ai::ProviderKind::Ollama))
        return "// before it checks in on its own, a quick look with a small model on this computer decides whether "
               "it's worth it.";
    return "// before it checks in on its own, a quick look decides whether it's worth it.";
}

std::string settings_file_line(std::string_view provider, std::string_view model) {
    return fmt::format("Your settings file sets it up with {} ({}). That keeps working. Pick one above to use obrix's "
                       "instead.",
                       provider, model.empty() ? std::string_view("its default model") : model);
}

namespace {

// The brain's own provider, when it names one other than [ai]'s ("auto" follows [ai]).
std::optional<std::string_view> own_brain_provider(const ai::RoleChoice& brain) {
    // The returned view points into the brain's provider string, so it must not be used after that
    // string changes.
    if (!brain.provider) return std::nullopt;
    const std::string_view own = base::trim(*brain.provider);
    if (own.empty() || (own.size() == 4 && equals_ignoring_case(own, "auto"))) return std::nullopt;
    return own;
}

} // namespace

BrainPlace brain_place(const SettingsDraft& draft) {
    BrainPlace place;
    const auto own = own_brain_provider(draft.ai.brain);
    place.provider = own ? std::string(*own) : draft.provider.provider;
    place.choice = classify_provider(place.provider);
    // The page edits draft.provider apart from draft.ai, so the edited provider is put into a copy
    // before resolving. If nothing resolves, the shared model text is shown instead.
    ai::AiSettings effective = draft.ai;
    effective.provider = draft.provider;
    const auto runs = ai::roles::resolve_model(effective, ai::AiRole::Brain);
    place.model = runs ? runs->model : draft.provider.model;
    return place;
}

void choose_place(SettingsDraft& draft, ProviderChoice choice) {
    draft.provider.provider = std::string(provider_text(choice));
    // The model belonged to the previous provider, so it does not carry over to the new one.
    draft.provider.model.clear();
    draft.ai.brain.provider.reset();
    draft.ai.brain.model.reset();
}

void choose_model(SettingsDraft& draft, std::string model) {
    if (own_brain_provider(draft.ai.brain)) {
        // An empty pick becomes no value, which leaves the brain's provider on its default model.
        draft.ai.brain.model = model.empty() ? std::nullopt : std::optional<std::string>(std::move(model));
        return;
    }
    draft.provider.model = std::move(model);
    draft.ai.brain.model.reset();
}

} // namespace tallowin::settings
