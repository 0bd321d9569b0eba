#pragma once
// What carries a machine's requests to its owner's apps, and the machine's
// link to them: the carrier it holds now, whether it is signed in, and the
// requests on the way. This computer is signed in to nobody's apps.

#include "zemlar-workload/clocks.hpp"
#include "zemlar-workload/surfaces.hpp"
#include "zemlar-workload/wait.hpp"

#include "obrixnet-wire/refusal.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zemlar_workload {

// How an app said no.
struct AppFailure {
    std::string code;
    std::string message;
    friend bool operator==(const AppFailure&, const AppFailure&) = default;
};

struct SurfaceRequest {
    std::string surface;
    std::string method;
    std::vector<uint8_t> body;
    std::string caller; // "kernel", or the program's name
    std::string trace_id;
    std::string run_id;
    MonotonicInstant deadline{};
    bool restricted = false;
};

using CallAnswer = std::expected<std::vector<uint8_t>, AppFailure>;
// A message, or none at the method's end.
using StreamAnswer = std::expected<std::optional<std::vector<uint8_t>>, AppFailure>;

// Where an open stream's messages come from. `next` is asked again only
// after `done` was called; dropping the source abandons the stream.
class AnswerSource {
  public:
    virtual ~AnswerSource() = default;
    virtual void next(std::function<void(StreamAnswer)> done) = 0;
};
using OpenAnswer = std::expected<std::unique_ptr<AnswerSource>, AppFailure>;

// The computer's carrier of requests to the owner's apps; its catalogue is
// `catalog`. Used from any thread.
class SurfaceCarrier : public OwnerAppCarrier, public OwnerAppsProvider {
  public:
    [[nodiscard]] virtual Pending<CallAnswer> call(SurfaceRequest request) = 0;
    [[nodiscard]] virtual Pending<OpenAnswer> open(SurfaceRequest request) = 0;
};

// Signed in to nobody's apps: no catalogue, and every request fails at once.
class NoCarrier final : public SurfaceCarrier {
  public:
    [[nodiscard]] std::vector<OwnerAppEntry> catalog(const Grant& grant) override;
    [[nodiscard]] Pending<CallAnswer> call(SurfaceRequest request) override;
    [[nodiscard]] Pending<OpenAnswer> open(SurfaceRequest request) override;
    [[nodiscard]] static AppFailure failure();
};

class OwnerCallSlot;

// One per machine, shared by its runs and stream tasks. The grant and the
// carrier are the machine's `SurfacesGrantState`; the link adds the counts
// of requests on the way.
class OwnerLink {
  public:
    explicit OwnerLink(std::shared_ptr<SurfacesGrantState> state);

    struct View {
        GrantContext grant;
        std::shared_ptr<SurfaceCarrier> carrier; // `NoCarrier` when not signed in
        std::shared_ptr<OwnerAppsProvider> apps; // the catalogue
        uint64_t epoch = 0;
        bool signed_in = false;
    };
    [[nodiscard]] View snapshot() const;

    // A place for one request, or the cap that keeps it back. `program`:
    // the calling program's own count; none when the machine itself asks.
    [[nodiscard]] static std::expected<std::shared_ptr<OwnerCallSlot>, obrixnet::Refusal>
    take_slot(const std::shared_ptr<OwnerLink>& link, std::shared_ptr<std::atomic<uint64_t>> program);

    [[nodiscard]] uint64_t machine_in_flight() const { return m_machine.load(); }
    [[nodiscard]] uint64_t programs_in_flight() const { return m_programs.load(); }

  private:
    friend class OwnerCallSlot;
    std::shared_ptr<SurfacesGrantState> m_state;
    std::shared_ptr<NoCarrier> m_none = std::make_shared<NoCarrier>();
    std::atomic<uint64_t> m_machine{0};
    std::atomic<uint64_t> m_programs{0};
    std::mutex m_slot_lock;
};

// One taken place; given back once, at the first release or when dropped.
class OwnerCallSlot {
  public:
    OwnerCallSlot(std::shared_ptr<OwnerLink> link, std::shared_ptr<std::atomic<uint64_t>> program);
    OwnerCallSlot(const OwnerCallSlot&) = delete;
    OwnerCallSlot& operator=(const OwnerCallSlot&) = delete;
    ~OwnerCallSlot();
    void release();

  private:
    std::shared_ptr<OwnerLink> m_link;
    std::shared_ptr<std::atomic<uint64_t>> m_program;
    std::atomic<bool> m_released{false};
};

} // namespace zemlar_workload
