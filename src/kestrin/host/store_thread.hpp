#pragma once
// The "kestrin-store" thread: the only writer of kestrins into the kestrins
// folder. At its start it puts the built-ins on disk and lists the installed
// kestrins; then it serves the store window's commands one at a time and
// checks the catalog once a day when the catalog can be reached. It talks to
// the window thread only through its two channels and the repaint callable.

#include "kestrin/catalog/access.hpp"
#include "kestrin/host/builtins.hpp"
#include "kestrin/host/records.hpp"

#include "base/channel.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace tallowin::kestrin {

inline constexpr std::string_view kSignInFirst = "sign in to obrix first";
inline constexpr std::string_view kCatalogNotYet = "tallowin can't reach the catalog yet";
inline constexpr std::string_view kNotInstalled = "that isn't an installed kestrin";

struct CheckCatalog {};
struct Install {
    CatalogScope scope = CatalogScope::Public;
    std::string repository;
};
struct Remove {
    std::string folder;
};
struct Stop {};
using StoreCommand = std::variant<CheckCatalog, Install, Remove, Stop>;

struct BuiltinsPlaced {
    std::expected<std::size_t, std::string> result;
};
struct InstalledList {
    std::vector<InstalledKestrin> kestrins;
};
struct InstallFinished {
    CatalogScope scope = CatalogScope::Public;
    std::string repository;
    std::expected<InstalledKestrin, std::string> result;
};
struct RemoveFinished {
    std::string folder;
    std::optional<std::string> error;
};
using StoreEvent = std::variant<BuiltinsPlaced, InstalledList, CatalogListing, InstallFinished, RemoveFinished>;

inline constexpr std::size_t kStoreChannelCapacity = 4096;

class KestrinStore;

// The window thread's end of the store. Dropping it cuts short a catalog call
// in progress, drops the events still to come and waits for the thread to
// end after the command in progress: what that command writes is on disk by
// then, and nothing the thread calls is used after.
class StoreHandle {
public:
    StoreHandle();
    StoreHandle(StoreHandle&&) noexcept = default;
    StoreHandle& operator=(StoreHandle&& other) noexcept;
    ~StoreHandle();

    // Runs `store` on the "kestrin-store" thread; the error's sentence when
    // the thread could not be started.
    [[nodiscard]] std::optional<std::string> start(KestrinStore store);

    // False when the store has stopped.
    bool send(StoreCommand command) const;
    // Every event waiting, oldest first.
    [[nodiscard]] std::vector<StoreEvent> drain() const;

    [[nodiscard]] const base::ChannelPtr<StoreCommand>& commands() const { return m_commands; }
    [[nodiscard]] const base::ChannelPtr<StoreEvent>& events() const { return m_events; }

private:
    void stop();
    base::ChannelPtr<StoreCommand> m_commands;
    base::ChannelPtr<StoreEvent> m_events;
    std::jthread m_thread;
};

struct StorePaths {
    std::filesystem::path bundled;
    std::filesystem::path installed;
    std::filesystem::path check_record; // the time of the last catalog check
};

struct StoreClock {
    std::function<std::chrono::steady_clock::time_point()> steady = [] { return std::chrono::steady_clock::now(); };
    std::function<std::chrono::system_clock::time_point()> system = [] { return std::chrono::system_clock::now(); };
};

inline constexpr std::chrono::seconds kCheckEvery{86'400};
inline constexpr std::chrono::seconds kFirstCheckAtLeast{600};

// How long after start the first automatic check comes, from the check
// record's text (none when it could not be read).
[[nodiscard]] std::chrono::seconds first_check_wait(const std::optional<std::string>& record,
                                                    std::chrono::system_clock::time_point now);

class KestrinStore {
public:
    KestrinStore(StorePaths paths, CatalogAccessFn access, std::function<void()> repaint,
                 base::ChannelPtr<StoreEvent> events, std::span<const BuiltinKestrin> builtins, StoreClock clock = {});

    // Places the built-ins, sends what is installed and sets the first deadline.
    void start();
    // One command; false for Stop.
    bool serve(StoreCommand command);
    // The daily check's turn.
    void on_deadline();
    [[nodiscard]] std::chrono::steady_clock::time_point deadline() const { return m_deadline; }

    // start, then serve until Stop, every command sender has gone, or `stop`
    // is asked; a stop also cuts short the catalog call in progress.
    void run(base::Channel<StoreCommand>& commands, std::stop_token stop = {});

private:
    void send(StoreEvent event);
    [[nodiscard]] CatalogAccess access() const;
    void rescan_installed();
    bool check_catalog();
    void record_catalog_check();
    [[nodiscard]] std::expected<InstalledKestrin, std::string> refresh(CatalogScope scope, const std::string& repository);
    [[nodiscard]] std::optional<std::string> remove(const std::filesystem::path& folder);

    StorePaths m_paths;
    CatalogAccessFn m_access;
    std::function<void()> m_repaint;
    base::ChannelPtr<StoreEvent> m_events;
    std::span<const BuiltinKestrin> m_builtins;
    StoreClock m_clock;
    std::chrono::steady_clock::time_point m_deadline{};
    std::stop_token m_stop;
};

} // namespace tallowin::kestrin
