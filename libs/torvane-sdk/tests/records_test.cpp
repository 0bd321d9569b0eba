#include "torvane-sdk/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace torvane_sdk;

constexpr std::string_view kId = "0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30";

// An object's members as raw JSON texts, in order, so a case can replace,
// repeat or drop one.
struct Members {
    std::vector<std::pair<std::string, std::string>> items;
    Members& set(const std::string& key, std::string raw) {
        for (auto& [k, v] : items)
            if (k == key) {
                v = std::move(raw);
                return *this;
            }
        items.emplace_back(key, std::move(raw));
        return *this;
    }
    Members& add(const std::string& key, std::string raw) {
        items.emplace_back(key, std::move(raw));
        return *this;
    }
    Members& drop(const std::string& key) {
        std::erase_if(items, [&](const auto& kv) { return kv.first == key; });
        return *this;
    }
    [[nodiscard]] std::string object() const {
        std::string out = "{";
        for (const auto& [k, v] : items) out += (out.size() > 1 ? "," : "") + ("\"" + k + "\":" + v);
        return out + "}";
    }
    [[nodiscard]] std::string array(std::size_t count) const {
        std::string out = "[";
        for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + items.at(i).second;
        return out + "]";
    }
};

// Every one of the 36 members of an agent, in table order.
Members full_agent() {
    Members m;
    m.add("id", "\"" + std::string(kId) + "\"").add("name", R"("scout")").add("discriminator", R"("d")");
    m.add("description", R"("looks around")").add("avatarUrl", "null").add("status", R"("ACTIVE")");
    m.add("ownerUserId", "null").add("ownerGroupId", "null").add("aiIntegrationId", "null");
    m.add("toolAiIntegrationId", "null").add("toolModelOverrides", "{}").add("systemPrompt", R"("be brief")");
    m.add("configuration", R"("{}")").add("temperature", "0.7").add("autoStart", "false").add("apiEnabled", "true");
    m.add("heartbeatFrequency", "60").add("maxMemoryTokens", "4096").add("totalExecutions", "10");
    m.add("successfulExecutions", "9").add("failedExecutions", "1").add("successRate", "0.9");
    m.add("lastExecutionAt", R"("2026-01-02T03:04:05Z")").add("lastStartError", "null").add("lastStartErrorAt", "null");
    m.add("createdAt", R"("c")").add("updatedAt", R"("u")").add("createdBy", R"("cb")").add("updatedBy", R"("ub")");
    m.add("scope", R"("PRIVATE")").add("publicNetworkEnabled", "false").add("publicSlug", "null");
    m.add("publicWelcomeMessage", "null").add("publicFirstPrompt", "null").add("followerDataInstructions", "null");
    m.add("limits", R"({"maxToolRoundtrips":5})");
    return m;
}

// Only the 22 members an agent must have.
Members required_agent() {
    Members m = full_agent();
    for (const char* optional :
         {"avatarUrl", "ownerUserId", "ownerGroupId", "aiIntegrationId", "toolAiIntegrationId", "toolModelOverrides",
          "lastExecutionAt", "lastStartError", "lastStartErrorAt", "publicSlug", "publicWelcomeMessage",
          "publicFirstPrompt", "followerDataInstructions", "limits"})
        m.drop(optional);
    return m;
}

base::Result<Agent> one_agent(const std::string& element) {
    auto list = read_agents("[" + element + "]");
    if (!list) return std::unexpected(list.error());
    return list->at(0);
}

std::string error_of(const auto& result) { return result ? std::string("(read)") : result.error().message; }

TEST(AgentRecord, RequiredMembersAloneReadWithEveryOptionalEmpty) {
    auto agent = one_agent(required_agent().object());
    ASSERT_TRUE(agent) << agent.error().message;
    EXPECT_EQ(agent->id.text(), kId);
    EXPECT_EQ(agent->status, AgentStatus::Active);
    EXPECT_EQ(display_text(agent->status), "active");
    EXPECT_FALSE(agent->avatar_url);
    EXPECT_FALSE(agent->owner_user_id);
    EXPECT_FALSE(agent->last_execution_at);
    EXPECT_TRUE(agent->tool_model_overrides.empty());
    EXPECT_EQ(agent->limits, AgentLimits{});
    EXPECT_EQ(agent->temperature, 0.7);

    auto full = one_agent(full_agent().object());
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->limits.max_tool_roundtrips, 5);
    EXPECT_EQ(full->last_execution_at, "2026-01-02T03:04:05Z");
    EXPECT_EQ(read_agents(" [] ")->size(), 0u);
}

TEST(AgentRecord, RefusesWhatTheServiceMustNotSend) {
    const struct {
        Members agent;
        std::string error; // the start of the reader's sentence
    } cases[] = {
        {required_agent().set("status", R"("active")"),
         "unknown variant `active`, expected one of `ACTIVE`, `INACTIVE`, `PAUSED`, `ERROR`, `INITIALIZING`, "
         "`STOPPED`"},
        {required_agent().drop("description").drop("discriminator"), "missing field `discriminator`"},
        {required_agent().drop("id").drop("name"), "missing field `id`"},
        {required_agent().drop("publicNetworkEnabled"), "missing field `publicNetworkEnabled`"},
        {required_agent().set("maxMemoryTokens", "2147483648"), "invalid value: integer `2147483648`, expected i32"},
        {required_agent().set("heartbeatFrequency", "1.5"), "invalid type: floating point `1.5`, expected i64"},
        {required_agent().set("totalExecutions", "3.0"), "invalid type: floating point `3.0`, expected i64"},
        {required_agent().set("temperature", R"("0.7")"), "invalid type: string \"0.7\", expected f64"},
        {required_agent().set("description", "null"), "invalid type: null, expected a string"},
        {required_agent().set("status", "null"), "invalid type: null, expected enum AgentStatus"},
        {required_agent().add("avatarUrl", "null").add("avatarUrl", R"("x")"), "duplicate field `avatarUrl`"},
        {required_agent().set("toolModelOverrides", "null"), "invalid type: null, expected a map"},
        {required_agent().set("toolModelOverrides", R"({"m":"nope"})"), "UUID parsing failed: invalid length"},
        {required_agent().set("limits", "null"), "invalid type: null, expected struct AgentLimits"},
        {required_agent().set("limits", R"({"effective":{}})"), "missing field `maxToolRoundtrips`"},
        {required_agent().set("ownerUserId", R"("0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c3")"), "UUID parsing failed: "},
    };
    for (const auto& c : cases) {
        const std::string text = c.agent.object();
        EXPECT_TRUE(error_of(one_agent(text)).starts_with(c.error)) << text << "\n" << error_of(one_agent(text));
    }
    // One bad agent refuses the whole list.
    EXPECT_FALSE(read_agents("[" + required_agent().object() + "," + required_agent().drop("scope").object() + "]"));
}

TEST(AgentRecord, AcceptsEveryFormTheServiceMaySend) {
    const struct {
        Members agent;
        void (*check)(const Agent&);
    } cases[] = {
        {required_agent().set("temperature", "1"), [](const Agent& a) { EXPECT_EQ(a.temperature, 1.0); }},
        {required_agent().set("maxMemoryTokens", "2147483647"),
         [](const Agent& a) { EXPECT_EQ(a.max_memory_tokens, 2147483647); }},
        {required_agent().set("heartbeatFrequency", "9223372036854775807"),
         [](const Agent& a) { EXPECT_EQ(a.heartbeat_frequency, std::numeric_limits<std::int64_t>::max()); }},
        {required_agent().set("status", R"({"PAUSED":null})"),
         [](const Agent& a) { EXPECT_EQ(a.status, AgentStatus::Paused); }},
        {required_agent().set("ownerUserId", R"("{0F3C2A9E-5B7D-4C1E-9A2B-6D8E4F1A7C30}")"),
         [](const Agent& a) { EXPECT_EQ(a.owner_user_id->text(), kId); }},
        {required_agent().set("ownerUserId", "\"urn:uuid:" + std::string(kId) + "\""),
         [](const Agent& a) { EXPECT_EQ(a.owner_user_id->text(), kId); }},
        {required_agent().set("ownerUserId", R"("0f3c2a9e5b7d4c1e9a2b6d8e4f1a7c30")"),
         [](const Agent& a) { EXPECT_EQ(a.owner_user_id->text(), kId); }},
        {required_agent().set("toolModelOverrides", "{\"m\":\"" + std::string(kId) + "\",\"m\":\"" +
                                                        "00000000-0000-0000-0000-000000000001\"}"),
         [](const Agent& a) { EXPECT_EQ(a.tool_model_overrides.at("m").text(), "00000000-0000-0000-0000-000000000001"); }},
        {required_agent().set("limits", R"({"turnTokenBudget":null,"defaults":{"maxToolRoundtrips":1,"maxContinuations":2}})"),
         [](const Agent& a) {
             EXPECT_FALSE(a.limits.turn_token_budget);
             EXPECT_EQ(a.limits.defaults.max_continuations, 2);
         }},
        {required_agent().add("Name", R"({"deep":[1,{"x":null}]})").add("ID", "[]"),
         [](const Agent& a) { EXPECT_EQ(a.name, "scout"); }},
    };
    for (const auto& c : cases) {
        auto agent = one_agent(c.agent.object());
        ASSERT_TRUE(agent) << c.agent.object() << "\n" << agent.error().message;
        c.check(*agent);
    }
}

TEST(AgentRecord, ArrayFormNeedsAllButTheDefaultedTail) {
    const Members agent = full_agent();
    auto whole = one_agent(agent.array(36));
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(*whole, *one_agent(agent.object()));
    auto no_limits = one_agent(agent.array(35));
    ASSERT_TRUE(no_limits) << no_limits.error().message;
    EXPECT_EQ(no_limits->limits, AgentLimits{});
    const struct {
        std::size_t values;
        std::string error;
    } short_arrays[] = {
        {34, "invalid length 34, expected struct Agent with 36 elements"},
        {10, "invalid length 11, expected struct Agent with 36 elements"},
        {0, "invalid length 0, expected struct Agent with 36 elements"},
    };
    for (const auto& c : short_arrays)
        EXPECT_TRUE(error_of(one_agent(agent.array(c.values))).starts_with(c.error)) << error_of(one_agent(agent.array(c.values)));
}

TEST(AgentRuntimeRecord, ReadsTheModeAloneAndRefusesBrokenParts) {
    auto remote = read_runtime(R"({"mode":"REMOTE"})");
    ASSERT_TRUE(remote) << remote.error().message;
    EXPECT_EQ(*remote, (AgentRuntime{.mode = AgentRuntimeMode::Remote}));
    auto machine = read_runtime(
        R"({"mode":{"MACHINE":null},"machine":{"serviceId":"s","label":"box","x":[1]},"actsAs":"owner","lastRun":{"requested":"a","actual":"b","summary":"c","at":"t"}})");
    ASSERT_TRUE(machine) << machine.error().message;
    EXPECT_EQ(machine->machine->label, "box");
    EXPECT_EQ(machine->acts_as, AgentRuntimeActsAs::Owner);
    EXPECT_FALSE(machine->last_run->fell_back);
    EXPECT_EQ(read_runtime(R"(["EMBEDDED"])")->mode, AgentRuntimeMode::Embedded);

    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"mode":"REMOTE","machine":{"serviceId":"s"}})", "missing field `label`"},
        {R"({"mode":"remote"})", "unknown variant `remote`, expected one of `EMBEDDED`, `REMOTE`, `SELF_REGISTERED`, `MACHINE`"},
        {R"({"mode":"REMOTE","actsAs":"OWNER"})", "unknown variant `OWNER`, expected `agent` or `owner`"},
        {R"({"canChange":true})", "missing field `mode`"},
        {R"({"mode":"REMOTE","canChange":null})", "invalid type: null, expected a boolean"},
        {R"({"mode":"REMOTE","mode":"REMOTE"})", "duplicate field `mode`"},
        {R"({"mode":{"REMOTE":1}})", "invalid type"},
        {R"({"mode":"REMOTE","lastRun":{"requested":"a","at":"t"}})", "missing field `actual`"},
        {R"({"mode":"REMOTE","lastRun":["a","b","c"]})", "invalid length 4, expected struct AgentRuntimeLastRun with 5 elements"},
        {"[]", "invalid length 0, expected struct AgentRuntime with 10 elements"},
        {"null", "invalid type: null, expected struct AgentRuntime"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(error_of(read_runtime(c.text)).starts_with(c.error)) << c.text << "\n" << error_of(read_runtime(c.text));
}

TEST(StreamChunkRecord, DefaultsAndToolOutputsAsTheyCame) {
    auto empty = read_chunk("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->type, "");
    EXPECT_FALSE(empty->tool_input);
    EXPECT_FALSE(empty->tool_output);
    EXPECT_TRUE(empty->metadata.empty());
    EXPECT_FALSE(empty->encrypted);
    for (const char* output : {R"("text")", "12", "[1,2]", R"({"a":{"b":null}})"}) {
        auto chunk = read_chunk(std::string(R"({"type":"tool_result","toolOutput":)") + output + "}");
        ASSERT_TRUE(chunk && chunk->tool_output) << output;
        EXPECT_EQ(base::json::write(*chunk->tool_output), output);
    }
    EXPECT_FALSE(read_chunk(R"({"toolOutput":null})")->tool_output);
    EXPECT_FALSE(read_chunk(R"({"encrypted":null})"));
}

TEST(RunRecords, ActiveRunIsNullOrAWholeRecord) {
    const std::string run = std::string(R"({"runId":")") + std::string(kId) + R"(","agentId":")" + std::string(kId) +
                            R"(","sessionId":"s","sequenceNumber":3)";
    for (const char* none : {"null", " null\n"}) {
        auto nothing = read_active_run(none);
        ASSERT_TRUE(nothing) << none;
        EXPECT_FALSE(*nothing);
    }
    auto cancelled = read_active_run(run + R"(,"status":"CANCELLED","totalInputTokens":null})");
    ASSERT_TRUE(cancelled && *cancelled) << error_of(cancelled);
    EXPECT_EQ((*cancelled)->status, RunStatus::Cancelled);
    EXPECT_FALSE((*cancelled)->total_input_tokens);
    EXPECT_FALSE((*cancelled)->turn_count);
    EXPECT_TRUE((*cancelled)->buffered_chunks.empty());
    auto buffered = read_active_run(run + R"(,"status":"RUNNING","bufferedChunks":[{"type":"text","content":"hi"}]})");
    ASSERT_TRUE(buffered && *buffered) << error_of(buffered);
    EXPECT_EQ((*buffered)->buffered_chunks.at(0).content, "hi");

    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"   ", "EOF while parsing a value"},
        {run + R"(,"status":"running"})",
         "unknown variant `running`, expected one of `PENDING`, `RUNNING`, `COMPLETED`, `FAILED`, `CANCELLED`"},
        {std::string(R"({"runId":")") + std::string(kId) + R"(","agentId":")" + std::string(kId) +
             R"(","sessionId":"s","status":"RUNNING"})",
         "missing field `sequenceNumber`"},
        {run + R"(,"status":"RUNNING","bufferedChunks":null})", "invalid type: null, expected a sequence"},
        {run + R"(,"status":"RUNNING","turnCount":3000000000})", "invalid value: integer `3000000000`, expected i32"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(error_of(read_active_run(c.text)).starts_with(c.error)) << c.text << "\n" << error_of(read_active_run(c.text));
}

TEST(RunRecords, RunListDefaultsAndRefusals) {
    const std::string id = "\"" + std::string(kId) + "\"";
    auto runs = read_runs("[{\"runId\":" + id + "},{\"runId\":" + id +
                          R"(,"status":"PAUSED","startedAt":1700000000000,"turns":[{"any":[1]},2]}])");
    ASSERT_TRUE(runs) << runs.error().message;
    ASSERT_EQ(runs->size(), 2u);
    EXPECT_EQ(runs->at(0), (AgentRunWithTurnsResponse{.run_id = *Uuid::parse(kId)}));
    EXPECT_EQ(runs->at(1).status, "PAUSED");
    EXPECT_EQ(runs->at(1).started_at, 1700000000000);
    EXPECT_TRUE(read_runs("[]")->empty());

    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"null", "invalid type: null, expected a sequence"},
        {"[{\"runId\":" + id + "},{\"runId\":" + id + R"(,"totalInputTokens":null}])", "invalid type: null, expected i32"},
        {"[{\"runId\":" + id + R"(,"turnCount":3000000000}])", "invalid value: integer `3000000000`, expected i32"},
        {"[{\"runId\":" + id + ",\"runId\":" + id + "}]", "duplicate field `runId`"},
        {R"([{"sessionId":"s"}])", "missing field `runId`"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(error_of(read_runs(c.text)).starts_with(c.error)) << c.text << "\n" << error_of(read_runs(c.text));
}

Members required_session() {
    Members m;
    m.add("id", R"("r")").add("sessionId", R"("s")").add("agentId", R"("a")").add("title", "null");
    m.add("startedAt", "1").add("lastMessageAt", "null").add("messageCount", "2").add("userMessageCount", "1");
    m.add("agentResponseCount", "1").add("totalTokens", "30").add("isActive", "true").add("isPromoted", "false");
    return m;
}

Members full_session() {
    Members m = required_session();
    m.add("promotedAt", "null").add("userId", "null").add("summary", "null").add("aiIntegrationId", "null");
    m.add("isEncrypted", "false").add("encryptedSessionId", "null").add("temperature", "1");
    m.add("thinkingEnabled", "null").add("thinkingBudget", "null").add("lastRunStatus", R"("DONE")");
    m.add("lastRunError", "null").add("lastRunAt", "5");
    return m;
}

TEST(ChatSessionRecord, ReadsObjectsAndArraysAndRefusesTheRest) {
    Members required = required_session();
    auto session = read_session(required.drop("title").drop("lastMessageAt").add("identityId", R"("i")").object());
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_FALSE(session->title);
    EXPECT_FALSE(session->is_encrypted);
    EXPECT_FALSE(session->temperature);
    auto full = read_session(full_session().object());
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->temperature, 1.0);
    EXPECT_EQ(full->last_run_at, 5);
    auto short_array = read_session(full_session().array(21));
    ASSERT_TRUE(short_array) << short_array.error().message;
    EXPECT_FALSE(short_array->last_run_status);
    EXPECT_EQ(*read_session(full_session().array(24)), *full);

    const std::string deep = std::string(129, '[') + std::string(129, ']');
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {full_session().array(17), "invalid length 17, expected struct ChatSession with 24 elements"},
        {full_session().array(16), "invalid length 17, expected struct ChatSession with 24 elements"},
        {full_session().array(20), "invalid length 20, expected struct ChatSession with 24 elements"},
        {full_session().set("isEncrypted", "null").object(), "invalid type: null, expected a boolean"},
        {full_session().set("messageCount", "2147483648").object(), "invalid value: integer `2147483648`, expected i32"},
        {full_session().set("totalTokens", "12.0").object(), "invalid type: floating point `12.0`, expected i32"},
        {full_session().add("title", R"("again")").object(), "duplicate field `title`"},
        {required_session().drop("agentId").object(), "missing field `agentId`"},
        {required_session().drop("id").drop("isPromoted").object(), "missing field `id`"},
        {"null", "invalid type: null, expected struct ChatSession"},
        {deep, "recursion limit exceeded"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(error_of(read_session(c.text)).starts_with(c.error)) << c.text << "\n" << error_of(read_session(c.text));

    EXPECT_TRUE(read_sessions(" [] ")->empty());
    EXPECT_TRUE(error_of(read_sessions("[] x")).starts_with("trailing characters")) << error_of(read_sessions("[] x"));
    EXPECT_TRUE(error_of(read_sessions("[" + required_session().object() + "," +
                                        required_session().drop("agentId").object() + "]"))
                    .starts_with("missing field `agentId`"));
}

TEST(CreateSessionBody, LeavesOutWhatIsNotSet) {
    const struct {
        CreateSessionRequest request;
        const char* body;
    } cases[] = {
        {{}, "{}"},
        {{.thinking_budget = -5}, R"({"thinkingBudget":-5})"},
        {{.temperature = std::nan("")}, R"({"temperature":null})"},
        {{.encrypted = true, .temperature = 0.5}, R"({"encrypted":true,"temperature":0.5})"},
        {{.user_id = "u", .ai_integration_id = Uuid::parse("0F3C2A9E5B7D4C1E9A2B6D8E4F1A7C30")},
         R"({"userId":"u","aiIntegrationId":"0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(session_request_body(c.request), c.body);
}

} // namespace
