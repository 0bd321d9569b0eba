#include "daemon/daemon.hpp"

#include "ai/tests/ai_env.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "daemon/memory/tests/fake_service.hpp"
#include "daemon/tests/support.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tallowin::daemon {
namespace {

namespace fs = std::filesystem;

bool memory_thread_named(std::string_view name) {
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        if (auto comm = base::read_file(task.path() / "comm"); comm && base::trim(*comm) == name) return true;
    return false;
}

class DaemonMemoryStart : public ai::testing::AiEnv {
  protected:
    DaemonMemoryStart() {
        config.enabled = true;
        config.data_dir = dir.path() / "daemon";
        config.daemon_md_path = dir.path() / "config" / "daemon.md";
        config.reflect_cadence_min = 0;
        ai.provider.provider = "anthropic";
        ai.provider.anthropic_api_key = "";
        ai.role(ai::AiRole::Gate) = {"none", {}, {}};
    }

    std::shared_ptr<Daemon> start(std::shared_ptr<KnowledgeService> service) {
        StartOptions options;
        options.load_config = [c = config] { return c; };
        options.load_ai = [a = ai] { return a; };
        options.loop_wait = std::chrono::milliseconds(20);
        options.knowledge_service = std::move(service);
        return Daemon::start([] {}, std::move(options));
    }

    testing_support::TempDir dir{"daemon-memory"};
    DaemonConfig config;
    ai::AiSettings ai;
    test_support::LogCapture log;
};

TEST_F(DaemonMemoryStart, WithoutAServiceMemoriesLastThisRun) {
    auto d = start(nullptr);
    ASSERT_TRUE(d);
    EXPECT_FALSE(memory_thread_named("daemon-knowledge"));
    EXPECT_EQ(d->memory_status(), "memory: kept only until tallowin closes");
    EXPECT_EQ(log.count("daemon knowledge :: no [torvane].pat — memories will NOT persist this session"), 1u);
    EXPECT_EQ(d->knowledge->recent(4).size(), 0u);
}

TEST_F(DaemonMemoryStart, WithAServiceTheStoreIsFoundAndRecallSeesIt) {
    auto service = std::make_shared<test_support::FakeKnowledgeService>();
    service->stores = {{"s-1", "tallowin-memories", std::nullopt}};
    MemoryRecord m;
    m.id = "0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30";
    m.kind = MemoryKind::Project;
    m.body = "builds with meson";
    service->add_document(m.document_name(), m.to_document(), "PROCESSED", "2025");
    auto d = start(service);
    ASSERT_TRUE(d);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (d->knowledge->recent(4).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(d->memory_status(), "memory: kept in your Meridel (`tallowin-memories`)");
    const auto recent = d->knowledge->recent(4);
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].kind, "project");
    EXPECT_EQ(recent[0].body, "builds with meson");
}

} // namespace
} // namespace tallowin::daemon
