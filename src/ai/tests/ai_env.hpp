#pragma once
// A clean environment for the AI tests: every variable the AI settings read is
// unset, the gateway's socket folder is an empty private folder of the test,
// and the gateway cache reads as stale.

#include "ai/nexary.hpp"
#include "platform/tests/support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <list>
#include <optional>
#include <string>

namespace tallowin::ai::testing {

class AiEnv : public ::testing::Test {
protected:
    AiEnv() {
        for (const char* key : {"AI_PROVIDER", "AI_MODEL", "SUMMARY_MODEL", "OLLAMA_URL", "OLLAMA_NUM_CTX",
                                "BRAIN_PROVIDER", "BRAIN_MODEL", "GATE_PROVIDER", "GATE_MODEL", "VISION_PROVIDER",
                                "VISION_MODEL", "ARTIST_PROVIDER", "ARTIST_MODEL", "ZELN_PROVIDER", "ZELN_MODEL"}) {
            unset(std::string("TALLOWIN_") + key);
            unset(std::string("TARNIXTTY_") + key);
            unset(key);
        }
        for (const char* key : {"ANTHROPIC_API_KEY", "OPENAI_API_KEY", "OPENROUTER_API_KEY", "AWS_REGION",
                                "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"})
            unset(key);
        set("XDG_RUNTIME_DIR", runtime_.path().string());
        stale_cache();
    }
    ~AiEnv() override {
        while (!vars_.empty()) vars_.pop_back(); // restore in reverse order
    }

    void set(const std::string& name, const std::string& value) { vars_.emplace_back(name, value); }
    void unset(const std::string& name) { vars_.emplace_back(name, std::nullopt); }

    // The path where the gateway's socket is looked for during the test.
    [[nodiscard]] std::filesystem::path pipe() const { return runtime_.path() / "nexary"; }

    static void stale_cache() {
        NexaryCache::store(NexaryReady{"stale", {{"stale-model", 1, true}}, {}},
                           std::chrono::steady_clock::now() - std::chrono::hours(7));
    }
    static void fresh_cache(NexaryReady ready) { NexaryCache::store(std::move(ready)); }

private:
    platform::testing::TempDir runtime_;
    std::list<platform::testing::EnvVar> vars_;
};

} // namespace tallowin::ai::testing
