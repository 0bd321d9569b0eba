/*
 * Supports the settings window's draft: polls a running model check, resets one page at a time,
 * and converts the resume choice between words, labels and its enum. Resetting changes only the
 * draft, so nothing lasts until the user saves.
 */
#include "settings/draft.hpp"

namespace tallowin::settings {

std::optional<CheckLine> check_line(ModelCheck& check) {
    if (!check.receiver) return std::nullopt;
    // The received result is kept in check, so later calls show it without asking the receiver
    // again.
    if (!check.result) check.result = check.receiver->try_recv();
    if (!check.result) return CheckLine{CheckLine::Kind::Checking, "… checking — one small message"};
    return CheckLine{check.result->ok ? CheckLine::Kind::Answered : CheckLine::Kind::Failed, check.result->line};
}

std::string reset_page(SettingsDraft& draft) {
    const AppConfig defaults;
    switch (draft.page) {
    case SettingsPage::General: {
        // These four belong to the machines and Daemon pages.
        AppConfig next = defaults;
        next.machine_image = draft.app.machine_image;
        next.machine_sites = draft.app.machine_sites;
        next.face_size = draft.app.face_size;
        next.face_floats = draft.app.face_floats;
        next.env_shadow = draft.app.env_shadow;
        next.sites_before_check = draft.app.sites_before_check;
        draft.app = std::move(next);
        // The theme returns to the saved one, not to a built-in default.
        draft.theme = draft.saved_theme;
        break;
    }
    case SettingsPage::Daemon: {
        draft.daemon = daemon::DaemonConfig::defaults();
        const ai::ProviderSettings fresh;
        draft.provider.provider = fresh.provider;
        draft.provider.ollama_endpoint = fresh.ollama_endpoint;
        draft.app.face_size = defaults.face_size;
        draft.app.face_floats = defaults.face_floats;
        break;
    }
    case SettingsPage::Machines:
        draft.app.machine_image = defaults.machine_image;
        draft.app.machine_sites = defaults.machine_sites;
        draft.machines_auto_update = true;
        break;
    case SettingsPage::Account: return "// nothing to reset here — your sign-in is kept in the keychain";
    }
    return "// this page is back to its defaults — save to keep them";
}

// After mapping, any word other than "type" or "off" counts as Run.
ResumeAgents parse_resume_agents(std::string_view text) {
    const std::string word = map_resume_agents(text);
    if (word == "type") return ResumeAgents::Type;
    if (word == "off") return ResumeAgents::Off;
    return ResumeAgents::Run;
}

std::string_view resume_agents_word(ResumeAgents value) {
    switch (value) {
    case ResumeAgents::Run: return "run";
    case ResumeAgents::Type: return "type";
    case ResumeAgents::Off: return "off";
    }
    // Reached only by a value outside the enumerators; it gives the same fallback as the parser.
    return "run";
}

std::string_view resume_agents_label(ResumeAgents value) {
    switch (value) {
    case ResumeAgents::Run: return "come back running";
    case ResumeAgents::Type: return "type the command and wait for Enter";
    case ResumeAgents::Off: return "stay closed";
    }
    return "come back running";
}

} // namespace tallowin::settings
