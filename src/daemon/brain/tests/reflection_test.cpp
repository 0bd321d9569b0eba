#include "daemon/brain/reflection.hpp"

#include "ai/roles.hpp"
#include "daemon/brain/prompt.hpp"
#include "daemon/tests/support.hpp"
#include "testing/http_server.hpp"

#include <gtest/gtest.h>

using namespace tallowin::daemon;
using test_support::LogCapture;
namespace ts = testing_support;

namespace {

base::Result<ReflectEnvelope> parse(std::string_view reply) { return ReflectEnvelope::parse(reply); }

TEST(Reflection, ReadsTheLastReadableObject) {
    auto empty = parse(" \n\t");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->daemon_md_line);
    EXPECT_TRUE(empty->memories.empty() && empty->effects.empty() && !empty->delta);

    auto fenced = parse("Thoughts.\n```json\n{\"daemon_md_line\":\"x\",\"memories\":[]}\n```");
    ASSERT_TRUE(fenced);
    EXPECT_EQ(fenced->daemon_md_line, "x");

    auto kind = parse(R"({"memories":[{"kind":"pref","body":"x"}]})");
    ASSERT_TRUE(kind);
    ASSERT_EQ(kind->memories.size(), 1u);
    EXPECT_EQ(kind->memories[0].memory_kind, "pref");
    EXPECT_TRUE(kind->memories[0].tags.empty());

    auto earlier = parse(R"({"daemon_md_line":"x"} {"memories":[{"memory_kind":"note"}]})");
    ASSERT_TRUE(earlier);
    EXPECT_EQ(earlier->daemon_md_line, "x");

    auto delta = parse(R"({"delta":{"focus":0.03}})");
    ASSERT_TRUE(delta && delta->delta);
    EXPECT_EQ(delta->delta->focus, 0.03f);
    EXPECT_EQ(delta->delta->reason, "");
}

TEST(Reflection, Errors) {
    struct Case {
        std::string reply;
        std::string want;
    };
    const std::vector<Case> cases = {
        {R"({"memories":[{"memory_kind":"note"}]})", "reflect parse: missing field `body`"},
        {R"({"memories":[{"memory_kind":"note","kind":"person","body":"x"}]})",
         "reflect parse: duplicate field `memory_kind`"},
        {R"({"delta":{"reason":null}})", "reflect parse: invalid type: null, expected a string"},
        {R"({"memories":{}})", "reflect parse: invalid type: map, expected a sequence"},
        {R"({"daemon_md_line":3})", "reflect parse: invalid type: integer `3`, expected a string"},
        {R"(text {"daemon_md_line":"never closes")", "reflect parse: no JSON object"},
    };
    for (const auto& c : cases) {
        auto e = parse(c.reply);
        ASSERT_FALSE(e) << c.reply;
        EXPECT_TRUE(e.error().message.starts_with(c.want)) << e.error().message;
    }
}

TEST(Reflection, EffectsAreLenient) {
    LogCapture log;
    auto e = parse(R"({"effects":["now",{"kind":"now"},{"kind":"delete_file","path":"x"},)"
                   R"({"kind":"parlen.send","text":"hi"}]})");
    ASSERT_TRUE(e);
    ASSERT_EQ(e->effects.size(), 3u);
    EXPECT_TRUE(e->effects[1].as<DeleteFile>()) << "every kind is read; the allow-list applies later";
    ASSERT_TRUE(e->effects[2].as<Plugin>());
    EXPECT_EQ(e->effects[2].as<Plugin>()->tool, "parlen.send");
    EXPECT_EQ(log.starting_with("daemon envelope :: dropping malformed item (").size(), 1u);
}

TEST(Reflection, CallAgainstALoopbackModel) {
    ts::HttpServer server;
    server.enqueue(ts::Response::json(200, R"({"message":{"content":"{\"daemon_md_line\":\"noted\"}"},"done":true})"));
    tallowin::ai::ProviderSettings s;
    s.provider = "ollama";
    s.model = "tiny";
    s.ollama_endpoint = server.base_url();
    auto client = tallowin::ai::roles::build_provider(s);
    ASSERT_TRUE(client);

    TurnContext ctx;
    ctx.persona = std::make_shared<PersonaState>();
    ctx.persona->snapshot.name = "Pim";
    DaemonConfig config;
    auto e = reflect(**client, "tiny", config, ctx);
    ASSERT_TRUE(e) << e.error().message;
    EXPECT_EQ(e->daemon_md_line, "noted");
    EXPECT_EQ(e->model, "tiny");

    auto request = build_reflect_request("tiny", config, ctx);
    ASSERT_EQ(request.messages.size(), 4u);
    EXPECT_EQ(request.messages[0].text, "You are Pim reflecting between iterations.");
    EXPECT_EQ(request.messages[2].text,
              "Loaded files (most recent contents you've read):\n(none yet this session)\n\nCompaction summary (older "
              "chat):\n```\n(no older chat to summarize yet)\n```\n\nStable terminal prefix:\n```\n(no stable prefix "
              "yet)\n```");
    EXPECT_TRUE(request.messages[3].text.starts_with("Wall clock:\n```\n\n```\n\nActive terminal tail:\n"));
    EXPECT_TRUE(request.messages[3].text.ends_with(reflection_prompt()));
    EXPECT_TRUE(reflection_prompt().ends_with("(use the respond loop for those)."));
    EXPECT_EQ(request.temperature, 0.3f);
    EXPECT_EQ(request.timeout, std::chrono::seconds(300));
    EXPECT_EQ(request.max_tokens, 8192);
    EXPECT_TRUE(request.no_thinking);
}

} // namespace
