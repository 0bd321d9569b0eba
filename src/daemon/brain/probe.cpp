#include "daemon/brain/probe.hpp"

#include "ai/roles.hpp"
#include "base/text.hpp"

#include <fmt/format.h>

namespace tallowin::daemon {
namespace {

constexpr std::size_t kReplyChars = 40;

ai::LlmRequest probe_request(std::string_view model) {
    using Role = ai::LlmRequestMessage::Role;
    ai::LlmRequest r;
    r.model = std::string(model);
    r.messages = {{"You are a connectivity probe. Reply with exactly: OK", false, Role::System},
                  {"ping", false, Role::User}};
    r.timeout = std::chrono::seconds(45);
    r.max_tokens = 16;
    r.temperature = 0.0f;
    r.no_thinking = true;
    return r;
}

} // namespace

ProbeResult run_probe(const ClientBuilder& build, std::string_view model, std::string_view label,
                      const ProbeClock& clock) {
    const auto start = clock();
    auto client = build();
    if (!client) return {fmt::format("⨯ {}: {}", label, client.error().text()), false};
    auto answer = (*client)->chat(probe_request(model));
    if (!answer) return {fmt::format("⨯ {}: {}", label, answer.error().text()), false};
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock() - start).count();
    // Only the model's words are cut; the notes standing in for them are shown whole.
    std::string reply(base::first_chars(base::trim(answer->text), kReplyChars));
    if (reply.empty())
        reply = base::trim(answer->thinking).empty() ? "(empty reply)"
                                                     : "(no content — model spent the budget thinking)";
    const std::string answered = answer->model.empty() ? std::string(model) : answer->model;
    return {fmt::format("✓ {}: {} replied in {}ms — {}", label, answered, elapsed, reply),
            true};
}

void probe_provider(ProbeJob job) {
    ProbeResult result = run_probe([&] { return ai::roles::build_provider(job.role); }, job.role.model, job.label,
                                   [] { return std::chrono::steady_clock::now(); });
    if (job.sender) (void)job.sender->try_send(std::move(result));
    if (job.repaint) job.repaint();
}

} // namespace tallowin::daemon
