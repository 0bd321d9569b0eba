#pragma once
// Shared by the provider tests: a loopback server and helpers to drain streams.

#include "halvane/provider.hpp"
#include "testing/http_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvane::test {

// The items of a stream as short texts, so a table of expectations reads well.
inline std::string describe(const StreamItem& item) {
    if (!item) return "error " + item.error().text();
    const auto& v = item->value;
    if (auto* e = std::get_if<StreamEvent::TextDelta>(&v)) return "text " + e->text;
    if (auto* e = std::get_if<StreamEvent::ToolCallStart>(&v)) return "start " + e->id + " " + e->name;
    if (auto* e = std::get_if<StreamEvent::ToolCallDelta>(&v)) return "delta " + e->id + " " + e->fragment;
    if (auto* e = std::get_if<StreamEvent::ToolCallEnd>(&v)) return "end " + e->id;
    if (auto* e = std::get_if<StreamEvent::ThinkingStart>(&v)) return "thinking-start " + std::to_string(e->index);
    if (auto* e = std::get_if<StreamEvent::ThinkingDelta>(&v)) return "thinking " + e->text;
    if (auto* e = std::get_if<StreamEvent::ThinkingEnd>(&v)) return "thinking-end " + std::to_string(e->index);
    auto usage_text = [](const ChatUsage& u) {
        return std::to_string(u.input_tokens) + "/" + std::to_string(u.output_tokens) + "/" +
               std::to_string(u.total_tokens) + "/" + std::to_string(u.cache_read_tokens) + "/" +
               std::to_string(u.cache_write_tokens);
    };
    if (auto* e = std::get_if<StreamEvent::Usage>(&v)) return "usage " + usage_text(e->usage);
    if (auto* e = std::get_if<StreamEvent::Done>(&v))
        return "done " + std::string(finish_reason_text(e->reply.finish_reason)) +
               (e->reply.usage ? " " + usage_text(*e->reply.usage) : "");
    if (auto* e = std::get_if<StreamEvent::Error>(&v)) return "event-error " + e->message + " [" + e->code.value_or("") + "]";
    return "?";
}

inline std::vector<std::string> drain(EventStream& stream) {
    std::vector<std::string> out;
    while (auto item = stream.next()) out.push_back(describe(*item));
    return out;
}

// A request of one user message.
inline ChatRequest hello() {
    ChatRequest r;
    r.messages.push_back(RequestMessage::user("hello"));
    return r;
}

// The items a mapper produced, as texts.
inline std::vector<std::string> describe_all(const ItemQueue& out) {
    std::vector<std::string> items;
    for (const auto& i : out) items.push_back(describe(i));
    return items;
}

// Sets environment variables for one test and puts the old values back.
class Env {
public:
    void set(const char* name, const std::string& value) {
        remember(name);
        ::setenv(name, value.c_str(), 1);
    }
    void unset(const char* name) {
        remember(name);
        ::unsetenv(name);
    }
    // Newest first, so a variable set twice ends at the value from before the test.
    ~Env() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }

private:
    void remember(const char* name) {
        const char* v = std::getenv(name);
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

inline nlohmann::json body_of(const testing_support::RecordedRequest& r) { return nlohmann::json::parse(r.body); }

} // namespace halvane::test
