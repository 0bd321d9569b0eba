// What the built-in machine's shell reaches on this computer: the brain
// role's model through `ask`, the grant, its meter and the site list, topics
// and a program's secrets, each answered in this computer's words.
#include "machines/builtin/tests/builtin_machine.hpp"

#include "machines/model_bridge.hpp"
#include "machines/net/machine_net.hpp"
#include "machines/net/machine_net_handle.hpp"

#include "ai/roles.hpp"
#include "ai/settings.hpp"
#include "platform/net_lookup.hpp"
#include "testing/http_server.hpp"
#include "zemlar-workload/infer/session.hpp"
#include "zemlar-workload/infer/tests/scripted_engine.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>

namespace tallowin::machines::builtin {
namespace {

using namespace testing_machine;
namespace ts = testing_support;

// A brain role on Ollama at the far end of a loopback socket: it streams the
// pieces it is given, or fails as it is told.
class AskingMachine : public BuiltinMachine {
  protected:
    // The handler reads the script anew for each request, so a test can change the answer between
    // two questions without touching the server.
    void SetUp() override {
        BuiltinMachine::SetUp();
        model.set_handler([this](const ts::RecordedRequest&) {
            const std::lock_guard lock(script_lock);
            // Failure wins over the pieces: while it is set, no line of an answer is sent, only
            // the 500 and its text.
            if (failing) return ts::Response::text(500, "the model is asleep");
            std::vector<std::string> lines;
            // Each piece becomes a line of its own, as a streaming model sends it: the default two
            // pieces make two message lines and the closing "done" line, three in all.
            for (const std::string& piece : pieces)
                lines.push_back(nlohmann::json{{"model", "tiny"}, {"message", {{"role", "assistant"}, {"content", piece}}}}
                                    .dump());
            lines.push_back(R"({"model":"tiny","done":true,"prompt_eval_count":3,"eval_count":2})");
            return ts::Response::ndjson(lines);
        });
    }

    // Gives the running machine its model, so it needs a booted machine. The assertion inside
    // leaves only this helper, not the test that called it.
    void bridge_the_brain() {
        ai::ProviderSettings settings;
        settings.provider = "ollama";
        settings.model = "tiny";
        settings.ollama_endpoint = model.base_url();
        // The settings are captured by value because the bridge keeps this function beyond the
        // helper's return. A client that can't be built becomes an error text instead of a null
        // client.
        auto bridge = ModelBridge::make([settings]() -> BrainClient {
            auto client = ai::roles::build_provider(settings);
            if (!client) return std::unexpected(client.error().text());
            return std::shared_ptr<const ai::LlmClient>(*client);
        });
        ASSERT_TRUE(bridge);
        infer::set_inference(*machine, EngineConfig{.engine = bridge, .clock = {}, .token_budget = {}});
    }

    // Sets the answer for the requests that follow. Since `fail` defaults to false, a plain play()
    // also ends an earlier failure.
    void play(std::vector<std::string> next, bool fail = false) {
        const std::lock_guard lock(script_lock);
        pieces = std::move(next);
        failing = fail;
    }

    // Guards `pieces` and `failing`, which the test writes and the server's handler reads.
    std::mutex script_lock;
    std::vector<std::string> pieces{"2+2 ", "is 4"};
    bool failing = false;
    // Last, so it stops before what its handler reads is gone: a question let
    // go with Ctrl+C may still be asked of it.
    ts::HttpServer model;
};

// Goes from no model to a working one to a failing one on a single machine: the bridge takes
// effect without a reboot.
TEST_F(AskingMachine, AskIsAnsweredByTheBrainRolesModelPieceByPiece) {
    EXPECT_EQ(run("ask what is 2+2"),
              "ask: this device holds no model; give the brain role a model in Settings, then start the machine "
              "again\r\n");
    EXPECT_EQ(run("ask"), "ask: give a question, as in: ask what is 2+2\r\n");
    // Both replies above came from the machine itself; a question without words is turned down
    // before a model matters.
    EXPECT_TRUE(model.requests().empty());

    bridge_the_brain();
    EXPECT_EQ(run("ask what is 2+2"), "2+2 is 4\r\n");
    // Exactly one request, so the streamed pieces belong to one question and nothing was asked
    // twice.
    ASSERT_EQ(model.requests().size(), 1u);
    const auto sent = nlohmann::json::parse(model.requests()[0].body);
    EXPECT_EQ(sent["model"], "tiny") << "the brain role's model";
    // The words after `ask` arrive as one message, joined by spaces and without the command.
    EXPECT_EQ(sent["messages"].back()["content"], "what is 2+2");

    play({"line one\n", "line two"});
    // The second piece has no line feed of its own, yet the output ends in one, so the prompt
    // starts on a fresh line.
    EXPECT_EQ(run("ask 'two lines'"), "line one\r\nline two\r\n") << "line feeds as the terminal wants them";

    play({}, true);
    EXPECT_EQ(run("ask anything"), "ask: HTTP 500: the model is asleep\r\n");
}

// Covers both ways input can meet an open question: a whole line is kept and run afterwards, while
// Ctrl+C drops the answer and the text typed before it.
TEST_F(AskingMachine, WhatIsTypedDuringAnAnswerWaitsForItAndCtrlCEndsIt) {
    bridge_the_brain();
    // The line after the question runs once the answer is in.
    EXPECT_EQ(exchange("ask hi\recho after\r"), "ask hi\r\n2+2 is 4\r\n" + std::string(kPrompt) + "echo after\r\nafter\r\n" +
                                                     std::string(kPrompt));

    // A single raw exchange, so that the test regains control between the question and its answer.
    // The 7 is the length of "ask hi" with its carriage return.
    auto started = machine->exchange(std::span(reinterpret_cast<const uint8_t*>("ask hi\r"), 7), since, 80, 24);
    ASSERT_TRUE(started.result);
    EXPECT_EQ(started.result->wake_ms, 0u) << "the answer is read from the next exchange on";
    // The cursor has to move on by hand here, or the next exchange would show the echoed question
    // again.
    since = started.result->cursor;
    EXPECT_EQ(exchange("typed\x03"), "^C\r\n" + std::string(kPrompt)) << "what came before Ctrl+C goes with the answer";
    // The largest value stands for no wake at all: with the question gone, the machine has nothing
    // to wait for.
    EXPECT_EQ(last_wake, UINT64_MAX);
    EXPECT_EQ(run("echo next"), "next\r\n");
}

TEST_F(BuiltinMachine, AModelSlowerThanAnExchangeLeavesTheMachineUpAndCtrlCStillEndsTheQuestion) {
    // The shorter deadline is set before the old machine is dropped and a new one booted, so that
    // the new one starts with it.
    limits.deadline_ms = 1000;
    machine.reset();
    boot();
    zemlar_workload::testing::EngineScript script{.models = {{.digest = "m1", .name = "slow", .family = "ollama"}}};
    auto silent = std::make_shared<zemlar_workload::testing::ScriptedEngine>(script);
    infer::set_inference(*machine, EngineConfig{.engine = silent, .clock = {}, .token_budget = {}});
    // One exchange per call, carrying the cursor and the wake time forward by hand. A failed
    // exchange is recorded and then returns an empty string, so the missing result is never read.
    auto step = [&](std::string_view in) {
        auto out = machine->exchange(std::span(reinterpret_cast<const uint8_t*>(in.data()), in.size()), since, 80, 24);
        EXPECT_TRUE(out.result) << out.result.error().text();
        if (!out.result) return std::string();
        since = out.result->cursor;
        last_wake = out.result->wake_ms;
        return text_of(out.result->output);
    };
    EXPECT_EQ(step("ask hi\r"), "ask hi\r\n");
    // The question is in; its answer never comes.
    script.silent = true;
    silent->set(script);
    EXPECT_EQ(step(""), "") << "still waiting for the model";
    // Zero asks for the next exchange at once: the machine polls for the answer across exchanges
    // and does not hold one open past its deadline.
    EXPECT_EQ(last_wake, 0u);
    EXPECT_EQ(step("\x03"), "^C\r\n" + std::string(kPrompt));
    // The engine must have seen the question closed; the prompt alone would not show that. More
    // than one close is accepted.
    EXPECT_GE(silent->count("close"), 1u) << "the question was let go";
}

// A local machine with two sites listed, looked up in a table.
MachineNetHandle two_sites() {
    // Only api.example.com has an address in this table. The lookup of dns.example.net fails,
    // which is what later shows as "no address yet".
    NetSource source{.networks = [] { return std::vector<LocalNetwork>{}; },
                     .resolve = [](std::string_view name,
                                   std::uint16_t) -> std::expected<std::vector<IpAddress>, std::string> {
                         if (name != "api.example.com") return std::unexpected(std::string("no such name"));
                         return std::vector<IpAddress>{*platform::parse_ip("93.184.216.34")};
                     }};
    // An entry without a port becomes 443 over TCP, and ":53/udp" is taken as written. The last
    // argument discards whatever it is asked to run later, so no delayed work changes the result
    // during the test.
    return MachineNet::start("lab", MachineNet::site_entries("api.example.com dns.example.net:53/udp").entries,
                             source, {}, [](std::chrono::seconds, std::function<void()>) {});
}

// Asks the same commands twice, first with no network attached and then after a reboot with one,
// to show which lines the network changes.
TEST_F(BuiltinMachine, GrantUsageAndSitesSayWhatTheComputerAllowsAndWhatItCost) {
    // Kept as one string because both grants print these ten lines; the second differs only in the
    // egress line.
    const std::string open_rungs = "disk: no figures\r\nmail: no figures\r\nfabric: no figures\r\nedge: no figures\r\n"
                                   "infer: no figures\r\nexec: no figures\r\napp: no figures\r\n"
                                   "publish: no figures\r\negress: no figures\r\ngpu: no figures\r\n";
    EXPECT_EQ(run("grant"), "no signed grant reached this computer: it holds the machine to its own limits\r\n"
                            "grid: public\r\n" +
                                open_rungs);
    EXPECT_EQ(run("sites"),
              "no sites: this machine has no internet (list sites for local machines in Settings to give it some)\r\n");
    // The fuel figures vary from run to run, so only the fixed words around them are checked. The
    // infer line can be matched whole, as no question was asked.
    const std::string used = run("usage");
    EXPECT_TRUE(used.starts_with("this machine since it booted: ")) << used;
    EXPECT_NE(used.find(" fuel, at most "), std::string::npos) << used;
    EXPECT_NE(used.find("\r\ninfer: 0 calls and 0 units this minute, 0 units and 0 refused calls today\r\n"),
              std::string::npos)
        << used;

    // The network goes into the boot context, so it is attached before the reboot; the machine
    // that was already up has no sites.
    const MachineNetHandle network = two_sites();
    ASSERT_TRUE(network.started());
    network.attach(context);
    machine.reset();
    boot();
    EXPECT_EQ(run("sites"), "api.example.com:443 fetch tcp at 93.184.216.34\r\n"
                            "dns.example.net:53 udp, no address yet\r\n");
    std::string egress_rungs = open_rungs;
    // 18 is the length of "egress: no figures", so exactly that text is replaced and its line
    // ending stays.
    egress_rungs.replace(egress_rungs.find("egress: no figures"), 18, "egress: 16 at once");
    EXPECT_EQ(run("grant"), "grant, signed, generation 1\r\ngrid: public\r\n" + egress_rungs);
}

// Mixes two kinds of refusal: a wrongly written command gets an example of the right form, and a
// well-formed one is told what this computer lacks.
TEST_F(BuiltinMachine, TopicsAndSecretsAnswerWithThisComputersRefusals) {
    struct Case {
        std::string line;
        std::string shown;
    };
    // `secret` is a program on the disk, so its failures also show an exit status. `topic` is not
    // among the programs, and its refusals end with the message.
    const Case cases[] = {
        {"topic publish news hello all", "topic: this computer can't carry topics\r\n"},
        {"topic publish", "topic: publish a message as in: topic publish news 'hello all'\r\n"},
        {"topic news", "topic: publish a message as in: topic publish news 'hello all'\r\n"},
        {"secret get token", "secret: this computer keeps no secrets for programs\r\nexit status 1\r\n"},
        {"secret token", "secret: give one name, as in: secret get token\r\nexit status 1\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.line), c.shown) << c.line;
}

} // namespace
} // namespace tallowin::machines::builtin
