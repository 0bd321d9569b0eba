#include "ai/settings.hpp"

#include "ai/tests/ai_env.hpp"
#include "base/files.hpp"
#include "paths.hpp"
#include "testing/line_server.hpp"

#include <fstream>

#include <gtest/gtest.h>

namespace tallowin::ai {
namespace {

using Settings = testing::AiEnv;

TEST_F(Settings, DefaultsWithoutFileOrBrokenFileOrWrongTypes) {
    for (const char* text : {"", "this is [not toml", "[ai]\nprovider = 7\n", "ai = 3\n"}) {
        SCOPED_TRACE(text);
        AiSettings s = AiSettings::from_text(text);
        EXPECT_EQ(s.provider, ProviderSettings{});
        EXPECT_EQ(s.provider.provider, "auto");
        EXPECT_EQ(s.gate, RoleChoice::gate_default());
        EXPECT_EQ(s.brain, RoleChoice{});
    }
}

TEST_F(Settings, ReadsTheAiTableVerbatim) {
    AiSettings s = AiSettings::from_text(R"([ai]
provider = "anthropic"
model = ""
anthropic_api_key = ""
openai_endpoint = " http://proxy/ "
unknown = "x"
)");
    EXPECT_EQ(s.provider.provider, "anthropic");
    EXPECT_EQ(s.provider.model, "");
    EXPECT_EQ(s.provider.anthropic_api_key, std::optional<std::string>(""));
    EXPECT_EQ(s.provider.openai_endpoint, " http://proxy/ ");
    EXPECT_FALSE(s.provider.openai_api_key);
}

TEST_F(Settings, ModelPrecedence) {
    const char* file = "[ai]\nmodel = \"file-model\"\n";
    EXPECT_EQ(AiSettings::from_text(file).provider.model, "file-model");
    set("TALLOWIN_SUMMARY_MODEL", "summary");
    EXPECT_EQ(AiSettings::from_text(file).provider.model, "summary");
    set("TALLOWIN_AI_MODEL", "ai-model");
    EXPECT_EQ(AiSettings::from_text(file).provider.model, "ai-model");
    set("TALLOWIN_AI_MODEL", "");
    EXPECT_EQ(AiSettings::from_text(file).provider.model, "");
}

TEST_F(Settings, ProviderOverrideIsPrefixedOnly) {
    set("AI_PROVIDER", "anthropic");
    set("AI_MODEL", "plain");
    EXPECT_EQ(AiSettings::from_text("").provider.provider, "auto");
    EXPECT_EQ(AiSettings::from_text("").provider.model, "");

    set("TARNIXTTY_AI_PROVIDER", "ollama");
    EXPECT_EQ(AiSettings::from_text("").provider.provider, "ollama");
    set("TALLOWIN_AI_PROVIDER", "\xff\xfe");
    EXPECT_EQ(AiSettings::from_text("").provider.provider, "ollama") << "invalid Unicode falls back to TARNIXTTY_";
    set("TALLOWIN_AI_PROVIDER", "openai");
    EXPECT_EQ(AiSettings::from_text("").provider.provider, "openai");
}

TEST_F(Settings, CredentialsFromPlainVariables) {
    set("ANTHROPIC_API_KEY", "");
    set("OPENAI_API_KEY", "sk-env");
    set("TALLOWIN_OPENROUTER_API_KEY", "prefixed-is-not-read");
    AiSettings s = AiSettings::from_text("[ai]\nopenai_api_key = \"sk-file\"\n");
    EXPECT_EQ(s.provider.anthropic_api_key, std::optional<std::string>(""));
    EXPECT_EQ(s.provider.openai_api_key, std::optional<std::string>("sk-env"));
    EXPECT_FALSE(s.provider.openrouter_api_key);
}

TEST_F(Settings, RoleVariables) {
    set("TALLOWIN_BRAIN_MODEL", "   ");
    set("TALLOWIN_GATE_PROVIDER", "  anthropic ");
    set("TALLOWIN_ARTIST_PROVIDER", "anthropic");
    set("TALLOWIN_ZELN_PROVIDER", "openrouter");
    set("TARNIXTTY_VISION_MODEL", "v-model");
    AiSettings s = AiSettings::from_text("[ai.roles.brain]\nmodel = \"file\"\nendpoint = \"http://e\"\n");
    EXPECT_EQ(s.brain.model, std::optional<std::string>("file"));
    EXPECT_EQ(s.brain.endpoint, std::optional<std::string>("http://e"));
    EXPECT_EQ(s.gate.provider, std::optional<std::string>("anthropic"));
    EXPECT_EQ(s.artist.provider, std::optional<std::string>("openrouter"));
    EXPECT_EQ(s.vision.model, std::optional<std::string>("v-model"));
}

TEST_F(Settings, BedrockRegionPrecedence) {
    set("AWS_REGION", "eu-west-1");
    const char* daemon = "[ai]\nbedrock_region = \"ap-south-1\"\n[daemon]\nbedrock_region = \"us-west-2\"\n";
    EXPECT_EQ(AiSettings::from_text(daemon).provider.bedrock_region, "us-west-2");
    std::string with_brain = std::string(daemon) + "[ai.roles.brain]\nprovider = \"bedrock\"\n";
    EXPECT_EQ(AiSettings::from_text(with_brain).provider.bedrock_region, "eu-west-1");
    EXPECT_EQ(AiSettings::from_text("[ai]\nbedrock_region = \"ap-south-1\"\n").provider.bedrock_region, "eu-west-1");
}

TEST_F(Settings, RoleTablesAndLegacyKeys) {
    struct Case {
        const char* name;
        const char* toml;
        AiRole role;
        RoleChoice want;
    };
    const Case cases[] = {
        {"gate table without provider drops the default", "[ai.roles.gate]\nmodel = \" g \"\n", AiRole::Gate,
         {std::nullopt, "g", std::nullopt}},
        {"role that is not a table", "[ai.roles]\nbrain = 5\n", AiRole::Brain, {}},
        {"blank values count as absent", "[ai.roles.vision]\nprovider = \"  \"\nmodel = 3\n", AiRole::Vision, {}},
        {"legacy brain", "[daemon]\nbrain_provider = \"openai\"\n", AiRole::Brain, {"openai", std::nullopt, std::nullopt}},
        {"table beats legacy brain", "[daemon]\nbrain_provider = \"openai\"\n[ai.roles.brain]\nmodel = \"m\"\n",
         AiRole::Brain, {std::nullopt, "m", std::nullopt}},
        {"legacy gate model keeps nexary", "[daemon]\ngate_model = \"small\"\n", AiRole::Gate,
         {"nexary", "small", std::nullopt}},
        {"legacy artist", "[zeln]\nprovider = \"openrouter\"\n", AiRole::Artist,
         {"openrouter", std::nullopt, std::nullopt}},
        {"artist table hides zeln", "[zeln]\nprovider = \"openrouter\"\n[ai.roles.artist]\n", AiRole::Artist, {}},
        {"role names are case-sensitive", "[ai.roles.Brain]\nprovider = \"openai\"\n", AiRole::Brain, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AiSettings::from_text(c.toml).role(c.role), c.want);
    }
}

TEST_F(Settings, ZelnOpenRouterKeyOnlyWhenNothingElseAndNoArtistTable) {
    EXPECT_EQ(AiSettings::from_text("[zeln]\nopenrouter_api_key = \" k \"\n").provider.openrouter_api_key,
              std::optional<std::string>("k"));
    EXPECT_EQ(AiSettings::from_text("[ai]\nopenrouter_api_key = \"ai\"\n[zeln]\nopenrouter_api_key = \"z\"\n")
                  .provider.openrouter_api_key,
              std::optional<std::string>("ai"));
    EXPECT_FALSE(AiSettings::from_text("[zeln]\nopenrouter_api_key = \"z\"\n[ai.roles.artist]\nmodel = \"m\"\n")
                     .provider.openrouter_api_key);
}

TEST_F(Settings, LegacyOllamaMovesToTheGatewayOnlyWhenItsSocketIsThere) {
    const char* legacy = "[ai]\nprovider = \"Ollama\"\nmodel = \"  ornith:35b \"\nollama_endpoint = "
                         "\"http://127.0.0.1:11434//\"\n";
    const char* capital_b = "[ai]\nprovider = \"ollama\"\nmodel = \"ornith:35B\"\n";
    const char* vision = "[ai.roles.vision]\nprovider = \"ollama\"\nmodel = \"ornith:35b\"\nendpoint = "
                         "\"http://127.0.0.1:11434/\"\n";
    const char* vision_elsewhere = "[ai.roles.vision]\nprovider = \"ollama\"\nmodel = \"ornith:35b\"\nendpoint = "
                                   "\"http://gpu-box:11434\"\n";

    EXPECT_FALSE(nexary::pipe_present());
    EXPECT_EQ(AiSettings::from_text(legacy).provider.provider, "Ollama");
    EXPECT_EQ(AiSettings::from_text(vision).vision.provider, std::optional<std::string>("ollama"));

    testing_support::LineServer gateway(pipe());
    ASSERT_TRUE(nexary::pipe_present());
    AiSettings moved = AiSettings::from_text(legacy);
    EXPECT_EQ(moved.provider.provider, "auto");
    EXPECT_EQ(moved.provider.model, "");
    EXPECT_EQ(AiSettings::from_text(capital_b).provider.provider, "ollama");
    EXPECT_EQ(AiSettings::from_text(vision).vision, (RoleChoice{"nexary", std::nullopt, std::nullopt}));
    EXPECT_EQ(AiSettings::from_text(vision_elsewhere).vision.provider, std::optional<std::string>("ollama"));
}

TEST_F(Settings, LoadReadsConfigTomlOfTheConfigFolder) {
    auto dir = paths::config_dir();
    ASSERT_TRUE(dir);
    const auto file = *dir / "config.toml";
    std::optional<std::string> before;
    if (auto bytes = base::read_file(file)) before = *bytes;
    std::filesystem::create_directories(*dir);
    std::ofstream(file) << "[ai]\nprovider = \"openai\"\nopenai_api_key = \"sk-file\"\n";
    set("OPENAI_API_KEY", "sk-env");
    AiSettings s = AiSettings::load();
    if (before) std::ofstream(file) << *before;
    else std::filesystem::remove(file);
    EXPECT_EQ(s.provider.provider, "openai");
    EXPECT_EQ(s.provider.openai_api_key, std::optional<std::string>("sk-env"));
}

} // namespace
} // namespace tallowin::ai
