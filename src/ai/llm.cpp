/*
 * Maps provider and model names to what the rest of the code decides on, and puts errors into
 * words. A configured name goes through normalize_provider and then parse_provider_kind; the kind
 * found there can be turned back into its one canonical name. Comparisons ignore ASCII case but
 * otherwise take names literally.
 */
#include "ai/llm.hpp"

#include "platform/text.hpp"

#include <fmt/format.h>

#include <array>

namespace tallowin::ai {

using platform::text::ascii_lower;
using platform::text::equal_ignoring_ascii_case;

ProviderKind parse_provider_kind(std::string_view name) {
    struct Entry {
        std::string_view name;
        ProviderKind kind;
    };
    // Several names may share a kind, so "claude" and "anthropic" are the same here, while
    // provider_kind_name gives back just one of them.
    static constexpr std::array<Entry, 15> kNames{{
        {"local", ProviderKind::Nexary},     {"computer", ProviderKind::Nexary}, {"nexary", ProviderKind::Nexary},
        {"meridel", ProviderKind::Meridel},  {"ara", ProviderKind::Meridel},     {"ollama", ProviderKind::Ollama},
        {"anthropic", ProviderKind::Anthropic}, {"claude", ProviderKind::Anthropic},
        {"openai", ProviderKind::OpenAi},    {"oai", ProviderKind::OpenAi},      {"bedrock", ProviderKind::Bedrock},
        {"aws", ProviderKind::Bedrock},      {"converse", ProviderKind::Bedrock},
        {"openrouter", ProviderKind::OpenRouter}, {"or", ProviderKind::OpenRouter},
    }};
    const std::string lower = ascii_lower(name);
    for (const auto& e : kNames)
        if (e.name == lower) return e.kind;
    return ProviderKind::Unknown;
}

std::string_view provider_kind_name(ProviderKind kind) {
    switch (kind) {
    case ProviderKind::Nexary: return "nexary";
    case ProviderKind::Meridel: return "meridel";
    case ProviderKind::Ollama: return "ollama";
    case ProviderKind::Anthropic: return "anthropic";
    case ProviderKind::OpenAi: return "openai";
    case ProviderKind::Bedrock: return "bedrock";
    case ProviderKind::OpenRouter: return "openrouter";
    case ProviderKind::Unknown: break;
    }
    return "unknown";
}

std::string normalize_provider(std::string_view name) {
    if (equal_ignoring_ascii_case(name, "auto")) return "nexary";
    return ascii_lower(name);
}

// Needs "claude" somewhere in the name and a family directly followed by a generation.
// "claude-opus-4-6" matches through "opus-4-6"; "claude-sonnet-4-5" doesn't, as "-5" would have to
// follow "sonnet" at once, and neither does "claude-3-5-sonnet", where the number comes first.
bool is_newest_claude(std::string_view model) {
    static constexpr std::array<std::string_view, 5> kFamilies{"opus", "sonnet", "haiku", "fable", "mythos"};
    static constexpr std::array<std::string_view, 7> kGenerations{"-5", "-4-6", "-4.6", "-4-7", "-4.7", "-4-8", "-4.8"};
    const std::string lower = ascii_lower(model);
    if (lower.find("claude") == std::string::npos) return false;
    for (auto family : kFamilies)
        for (auto generation : kGenerations)
            if (lower.find(std::string(family) + std::string(generation)) != std::string::npos) return true;
    return false;
}

std::string LlmError::text() const {
    switch (kind) {
    case Kind::Config: return "config: " + message;
    case Kind::Network: return "network: " + message;
    case Kind::Http: return fmt::format("HTTP {}: {}", status, body);
    case Kind::Parse: return "parse: " + message;
    }
    return message;
}

} // namespace tallowin::ai
