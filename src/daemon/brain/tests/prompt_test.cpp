#include "daemon/brain/prompt.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace tallowin::daemon;
namespace fs = std::filesystem;

namespace {

// Compares with the golden file byte for byte; TALLOWIN_UPDATE_GOLDEN=1 rewrites it instead.
void expect_golden(std::string_view name, const std::string& actual) {
    const fs::path file = fs::path(TALLOWIN_DAEMON_GOLDEN_DIR) / name;
    if (std::getenv("TALLOWIN_UPDATE_GOLDEN")) {
        std::ofstream(file, std::ios::binary) << actual;
        return;
    }
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << "missing golden file " << file;
    std::ostringstream want;
    want << in.rdbuf();
    EXPECT_EQ(actual, want.str()) << "golden file " << file;
}

struct Prompt : ::testing::Test {
    testing_support::TempDir dir{"brain-prompt"};
    std::shared_ptr<PersonaState> persona = std::make_shared<PersonaState>();
    std::shared_ptr<KnowledgeView> knowledge = std::make_shared<KnowledgeView>();
    TurnContext ctx;

    void SetUp() override {
        std::string card;
        for (int i = 1; i <= 100; ++i) card += "card line " + std::to_string(i) + "\n";
        persona->daemon_md = dir.write("daemon.md", card);
        persona->snapshot.revision = 7;
        knowledge->recent = [](std::size_t n) {
            std::vector<RecentMemory> all;
            for (int i = 1; i <= 20; ++i)
                all.push_back({i % 2 ? "note" : "project", i % 3 ? std::vector<std::string>{"a", "b"}
                                                                 : std::vector<std::string>{},
                               "memory " + std::to_string(i)});
            return std::vector<RecentMemory>(all.end() - static_cast<long>(n), all.end());
        };
        knowledge->rapport = [](const UserModel&, const PersonalityVector&) {
            return std::string("rapport=+0.83 (urgency_gap=-0.10, energy_gap=+0.05, depth_gap=+0.00)");
        };
        ctx.wall_clock = "2026-05-04 18:30 (Monday)";
        ctx.schedule_text = "(no scheduled entries)";
        ctx.git_state = "branch: main (2 dirty file(s))";
        ctx.loaded_files = "\n=== /tmp/x.txt ===\nhello\n";
        ctx.stable_prefix = "old line";
        ctx.active_tail = "$ make\nok";
        ctx.chat_tail = "Ossel: hi";
        ctx.persona = persona;
        ctx.knowledge = knowledge;
    }
};

TEST_F(Prompt, FixedBlocks) {
    expect_golden("identity_daemon.txt", identity_block("Daemon"));
    expect_golden("identity_named.txt", identity_block("daemon"));
    expect_golden("respond.txt", respond_block(""));
    EXPECT_EQ(respond_block(" \n\t"), respond_block("")) << "a blank plug-in section adds no note";
    expect_golden("respond_plugins.txt", respond_block("ECOSYSTEM TOOLS (plugins) — …\n- parlen.send {text} — send\n\n"));
    expect_golden("persona.txt", persona_block(*persona, knowledge.get()));
    expect_golden("stable.txt", stable_block(ctx));
}

TEST_F(Prompt, EmptyContextGetsPlaceholders) {
    TurnContext empty;
    empty.schedule_text = "(schedule unavailable)";
    expect_golden("stable_empty.txt", stable_block(empty));
    fs::remove(persona->daemon_md);
    knowledge->recent = [](std::size_t) { return std::vector<RecentMemory>{}; };
    const std::string block = persona_block(*persona, knowledge.get());
    EXPECT_NE(block.find("daemon.md (recent tail):\n```\n\n```\n\nMemories:\n(no saved memories yet)"),
              std::string::npos)
        << block;
}

TEST_F(Prompt, Inputs) {
    expect_golden("live_trigger.txt", live_block(ctx, TriggerInput{"error_burst", "3 errors in 30s", 82}));
    expect_golden("live_operator.txt", live_block(ctx, OperatorInput{"look at ```this```", true}));
    EXPECT_TRUE(live_block(ctx, OperatorInput{"plain", false}).ends_with("Ossel said:\n```\nplain\n```"));

    ctx.chain_ask = "  check the build  ";
    expect_golden("live_effects_failed.txt",
                  live_block(ctx, ToolResultInput{"read_file ×2", "### a ok\nx\n### b failed\ny", false, true}));
    expect_golden("live_clicked.txt", live_block(ctx, ToolResultInput{"$ make", "done", true, false}));
}

TEST_F(Prompt, CutsAndChoices) {
    const auto clicked = [&](std::size_t chars) {
        return live_block(ctx, ToolResultInput{"t", std::string(chars, 'o'), true, false});
    };
    EXPECT_NE(clicked(400).find("a one-line acknowledgement is plenty."), std::string::npos);
    EXPECT_NE(clicked(401).find("Summarize what matters in it for Ossel"), std::string::npos);

    const auto with_ask = [&](std::string ask) {
        ctx.chain_ask = std::move(ask);
        return live_block(ctx, ToolResultInput{"t", "x", true, true});
    };
    EXPECT_NE(with_ask(std::string(600, 'q')).find("asking:\n```\n" + std::string(600, 'q') + "\n```\n"),
              std::string::npos);
    EXPECT_NE(with_ask(std::string(601, 'q')).find("asking:\n```\n" + std::string(600, 'q') + "…\n```\n"),
              std::string::npos);
    EXPECT_EQ(with_ask(" \n ").find("asking"), std::string::npos);

    const auto effects = [&](std::string output, bool ok) {
        ctx.chain_ask.clear();
        return live_block(ctx, ToolResultInput{"t", std::move(output), ok, true});
    };
    EXPECT_NE(effects("### a", true).find("Status: ok\nOutput (each result under its own heading"), std::string::npos);
    EXPECT_NE(effects("###a", false).find("Status: failed\nOutput:\n"), std::string::npos);

    EXPECT_EQ(fence_text("no ticks"), "```\nno ticks\n```");
    EXPECT_EQ(fence_text("a ```` b ` c"), "`````\na ```` b ` c\n`````");
}

TEST_F(Prompt, RequestHasFiveBlocks) {
    DaemonConfig config;
    config.respond_timeout_secs = 90;
    config.respond_max_tokens = 1234;
    config.temperature = 0.25f;
    persona->snapshot.name = "Pim";
    auto r = build_brain_request("m1", config, ctx, OperatorInput{"hi", false}, "");
    EXPECT_EQ(r.model, "m1");
    ASSERT_EQ(r.messages.size(), 5u);
    using Role = tallowin::ai::LlmRequestMessage::Role;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r.messages[i].role, Role::System);
        EXPECT_TRUE(r.messages[i].cache);
    }
    EXPECT_EQ(r.messages[4].role, Role::User);
    EXPECT_FALSE(r.messages[4].cache);
    EXPECT_EQ(r.messages[0].text, identity_block("Pim"));
    EXPECT_EQ(r.timeout, std::chrono::seconds(90));
    EXPECT_EQ(r.max_tokens, 1234);
    EXPECT_EQ(r.temperature, 0.25f);
    EXPECT_TRUE(r.no_thinking);
}

} // namespace
