#pragma once
// The background tasks of a connection: they take what the far end sends
// into the buffers, send what the guest queued, take the streams the far end
// opens and the datagrams it sends, and wake a parked machine when something
// arrives for it. Each runs in short steps on the obrix-rt runtime, one
// step per network answer, so none holds a runtime thread while it waits.

#include <atomic>
#include <memory>

namespace zemlar_workload {

struct ConnectionShared;
struct RecvBuffer;
struct SendQueue;
class EgressLink;
class EgressRecvHalf;
class EgressSendHalf;
class WakeSlot;

class EgressTask {
  public:
    virtual ~EgressTask() = default;
    // Its next step sees it and ends the task.
    void stop() { stopped_.store(true); }
    [[nodiscard]] bool stopped() const { return stopped_.load(); }
    // Posts a step, for a task that may be waiting for work.
    virtual void kick() = 0;

  private:
    std::atomic<bool> stopped_{false};
};

namespace egress {
[[nodiscard]] std::shared_ptr<EgressTask>
start_reader(std::shared_ptr<RecvBuffer> buffer, std::shared_ptr<EgressRecvHalf> half, std::shared_ptr<WakeSlot> wake);
[[nodiscard]] std::shared_ptr<EgressTask> start_writer(std::shared_ptr<SendQueue> queue,
                                                       std::shared_ptr<EgressSendHalf> half);
[[nodiscard]] std::shared_ptr<EgressTask> start_accepter(std::shared_ptr<ConnectionShared> shared,
                                                         std::shared_ptr<EgressLink> link);
[[nodiscard]] std::shared_ptr<EgressTask> start_datagrams(std::shared_ptr<ConnectionShared> shared,
                                                          std::shared_ptr<EgressLink> link);
} // namespace egress

} // namespace zemlar_workload
