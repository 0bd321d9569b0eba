// Until the floating face has a window of its own, the face draws nothing and
// its file keeps the agents the user hushed, so they stay hushed after a restart.

#include "app/face_handoff.hpp"

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"

namespace tallowin::app {
namespace {

constexpr std::string_view kPresenceFile = "presence.json";
constexpr std::uintmax_t kMaxPresenceBytes = std::uintmax_t(1) << 20;

struct HushRecord {
    std::string name;
    std::int64_t until_ms = 0;  // Unix time
};

struct PresenceRecord {
    std::vector<HushRecord> hushed;
};

} // namespace
} // namespace tallowin::app

template <> struct base::json::Record<tallowin::app::HushRecord> {
    static constexpr std::string_view name = "HushRecord";
    static constexpr auto fields = std::tuple{
        json::field("name", &tallowin::app::HushRecord::name),
        json::field("until_ms", &tallowin::app::HushRecord::until_ms),
    };
};

template <> struct base::json::Record<tallowin::app::PresenceRecord> {
    static constexpr std::string_view name = "PresenceRecord";
    static constexpr auto fields = std::tuple{
        json::field("hushed", &tallowin::app::PresenceRecord::hushed, json::Default),
    };
};

namespace tallowin::app {
namespace {

using std::chrono::milliseconds;

class QuietPresenceWindow final : public PresenceWindow {
  public:
    Presence load(const std::filesystem::path& daemon_folder, Utc now) override {
        Presence presence;
        auto text = base::read_file(daemon_folder / kPresenceFile, kMaxPresenceBytes);
        if (!text) return presence;
        auto saved = base::json::from_text<PresenceRecord>(*text, base::json::Mode::Lenient);
        if (!saved) {
            base::log::warn("tallowin::app", "presence :: could not read {}: {}", kPresenceFile, saved.error().message);
            return presence;
        }
        for (auto& h : saved->hushed) {
            const Utc until{milliseconds(h.until_ms)};
            if (until > now) presence.hushed.emplace_back(std::move(h.name), until);
        }
        return presence;
    }

    void save_json(const Presence& presence, const std::filesystem::path& daemon_folder) override {
        const auto path = daemon_folder / kPresenceFile;
        std::error_code ec;
        // Nothing to remember makes no file.
        if (presence.hushed.empty() && !std::filesystem::exists(path, ec)) return;
        PresenceRecord record;
        for (const auto& [name, until] : presence.hushed)
            record.hushed.push_back(
                {name, std::chrono::duration_cast<milliseconds>(until.time_since_epoch()).count()});
        auto written = base::create_private_folders(daemon_folder);
        if (written) written = base::write_file_atomic(path, base::json::to_text(record));
        if (!written)
            base::log::warn("tallowin::app", "presence :: could not write {}: {}", kPresenceFile,
                            written.error().message);
    }

    std::vector<FaceAction> draw(Presence&, const FaceFrameInput&) override { return {}; }
};

} // namespace

std::shared_ptr<PresenceWindow> quiet_presence_window() { return std::make_shared<QuietPresenceWindow>(); }

} // namespace tallowin::app
