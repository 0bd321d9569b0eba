/*
 * Builds the rig that the pass tests run on, along with sample documents and critique texts to
 * feed it. Rig and its backend share one Script: a test adds replies at the back, the backend
 * takes them from the front, and the requests pile up beside them for the test to read afterwards.
 * Replies have to be queued before the pass that needs them is called.
 */
#pragma once
// A scripted model for the generation passes: answers in order, records what
// it was asked. No network: the passes only ever call `chat`.

#include "mosaikon/llm/calls.hpp"
#include "mosaikon/llm/prompts.hpp"
#include "mosaikon/llm/takes.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace llm_test {

using namespace mosaikon;
using namespace mosaikon::forge;

struct Script {
    std::deque<Outcome<ChatReply>> replies;
    std::vector<ChatRequest> requests;

    // Needs at least one recorded request with at least one message, as back() on an empty vector
    // is undefined.
    [[nodiscard]] const std::string& last_prompt() const { return requests.back().messages.back().content; }
};

class ScriptedBackend final : public ollama::ChatBackend {
public:
    explicit ScriptedBackend(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    std::string name() const override { return "scripted"; }
    llm::Pending<Outcome<ChatReply>> chat(const ChatRequest& request) override {
        // Recorded before the queue is checked, so a request beyond the script is in the list too.
        script_->requests.push_back(request);
        // Fails the test and hands the pass an error to deal with; front() on an empty deque would
        // be undefined.
        if (script_->replies.empty()) {
            ADD_FAILURE() << "the model was asked more often than the script says";
            return llm::Pending<Outcome<ChatReply>>::ready(std::unexpected(OllamaError::rejected("script ran out")));
        }
        auto reply = std::move(script_->replies.front());
        script_->replies.pop_front();
        return llm::Pending<Outcome<ChatReply>>::ready(std::move(reply));
    }
    llm::Pending<Outcome<std::vector<ollama::LocalModel>>> list_models() override {
        return llm::Pending<Outcome<std::vector<ollama::LocalModel>>>::ready(std::vector<ollama::LocalModel>{});
    }
    llm::Pending<Outcome<std::string>> version() override {
        return llm::Pending<Outcome<std::string>>::ready(std::string("scripted"));
    }

private:
    std::shared_ptr<Script> script_;
};

inline ChatReply said(std::string content, ollama::StopReason::Kind stop = ollama::StopReason::Kind::Complete) {
    ChatReply r;
    r.content = std::move(content);
    r.stop.kind = stop;
    return r;
}

struct Rig {
    // Shared with the backend in options, so the test can read the requests once the pass has run.
    std::shared_ptr<Script> script = std::make_shared<Script>();
    ForgeOptions options;
    ForgeLog log;

    Rig() {
        options.model = "artist";
        options.retry_base_ms = 1;
        // These limits are fixed here so that the number of replies to queue does not hang on the
        // defaults of ForgeOptions. A test can override them before it calls a pass.
        options.max_retries = 0;
        options.max_repairs = 2;
        options.revise_rounds = 2;
        options.restarts = 1;
        options.backend = std::make_unique<ScriptedBackend>(script);
    }
    Rig& reply(std::string content, ollama::StopReason::Kind stop = ollama::StopReason::Kind::Complete) {
        script->replies.push_back(said(std::move(content), stop));
        return *this;
    }
    // Uses the same queue as reply(), so errors and answers come back in the order of the calls.
    Rig& fail(OllamaError error) {
        script->replies.push_back(std::unexpected(std::move(error)));
        return *this;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& e : log.events) out.push_back(e.message);
        return out;
    }
};

// A clean 16 by 16 drawing: the worked example of the prompts.
inline std::string slime() { return prompt::example_pair(16, 16)->document; }

// The slime with its eyes shut as a second pose and a blink that uses it.
inline std::string slime_blinking(std::string_view first_sprite = "slime") {
    std::string doc = slime();
    auto anim = doc.find("\nanim idle");
    std::string pose = "\nsprite slime_blink 16x16\n";
    // 19 is the length of the header line with its newline, and 16 * 17 = 272 covers 16 rows of 16
    // cells plus a newline each.
    std::string body = doc.substr(doc.find("sprite slime 16x16\n") + 19, 16 * 17);
    std::string shut = body;
    // Each pass turns one W into G, so the loop ends when no white cell is left.
    for (auto at = shut.find('W'); at != std::string::npos; at = shut.find('W')) shut[at] = 'G';
    pose += shut;
    // Only the first step takes first_sprite. The sprite itself is still called slime, so another
    // name makes the step point elsewhere.
    std::string out = doc.substr(0, anim) + "\n" + pose + "\nanim idle loop\nstep " + std::string(first_sprite) +
                      " 600ms\nstep slime_blink 300ms\n";
    return out;
}

// Fixes are numbered from 1; an empty list leaves the FIXES heading with nothing under it.
inline std::string critique_reply(std::string reads_as, std::string correct, int score,
                                  std::vector<std::string> fixes = {"Make the outline thicker at the base"}) {
    std::string out = "READS_AS: " + reads_as + "\nCORRECT: " + correct + "\nSCORE: " + std::to_string(score) + "\nFIXES:\n";
    for (std::size_t i = 0; i < fixes.size(); ++i) out += std::to_string(i + 1) + ". " + fixes[i] + "\n";
    return out;
}

} // namespace llm_test
