/*
 * Runs the four loops that move bytes, streams and datagrams between the network halves and the
 * shared buffers. A step checks under the lock whether there is work and room, starts one network
 * operation and returns; the answer callback updates the shared state and posts the next step. A
 * task without room or credit leaves a callback that resumes it, and an idle writer waits for a
 * kick. Network failures are stored in the shared state and end the loop.
 */
#include "zemlar-workload/egress/tasks.hpp"

#include "zemlar-workload/egress/streams.hpp"
#include "zemlar-workload/wake.hpp"

#include "base/rt.hpp"

#include <algorithm>

namespace zemlar_workload {

namespace {

// The posted closure owns the task, so it lives until the step has run even if its stream entry is
// gone.
template <class Self> void post_task_step(const std::shared_ptr<Self>& self) {
    base::rt::runtime().post([self] { self->step(); });
}

// A task whose kick posts its next step.
template <class Self> class SteppedTask : public EgressTask, public std::enable_shared_from_this<Self> {
  public:
    void kick() override { post_task_step(this->shared_from_this()); }
};

class ReaderTask final : public SteppedTask<ReaderTask> {
  public:
    ReaderTask(std::shared_ptr<RecvBuffer> buffer, std::shared_ptr<EgressRecvHalf> half, std::shared_ptr<WakeSlot> wake)
        : buffer_(std::move(buffer)), half_(std::move(half)), wake_(std::move(wake)) {}

    void step() {
        if (stopped()) return;
        EgressBufferPool& pool = buffer_->holder.pool();
        // Read before credit is tried: bytes freed between a failed take and when_freed then show
        // as a changed round, and the wake-up isn't lost.
        const uint64_t seen = pool.rounds();
        uint64_t credit = 0;
        {
            std::lock_guard lock(buffer_->mutex);
            if (buffer_->buffered >= egress::kStreamWindow) {
                // The callback runs step directly, and step locks this mutex, so whoever calls
                // room must have released it first.
                buffer_->room = [self = shared_from_this()] { self->step(); };
                return;
            }
            // With 250,000 bytes buffered the window leaves 12,144, which is less than one network
            // read, so 12,144 is asked for.
            const uint64_t want = std::min(egress::kStreamWindow - buffer_->buffered, egress::kNetworkRead);
            credit = buffer_->holder.take_some(0, want);
        }
        if (credit == 0) {
            // A weak pointer, so waiting for pool space doesn't keep a reader alive whose stream
            // has been let go.
            pool.when_freed(seen, [weak = weak_from_this()] {
                if (auto self = weak.lock()) self->step();
            });
            return;
        }
        half_->read(size_t(credit),
                    [self = shared_from_this(), credit](auto answer) { self->arrived(credit, std::move(answer)); });
    }

  private:
    // Settles the credit taken in step: bytes that are stored keep theirs, and the rest goes back
    // to the pool on each path.
    void arrived(uint64_t credit, std::expected<EgressRecvHalf::Chunk, EgressError> answer) {
        bool wake = false;
        bool again = false;
        {
            std::lock_guard lock(buffer_->mutex);
            // Checked under the lock that discard takes. Either the bytes are stored before
            // discard clears them, or the stop is seen here and the whole credit is returned.
            if (stopped()) {
                buffer_->holder.give(0, credit);
                return;
            }
            if (!answer) {
                buffer_->error = answer.error().message();
                wake = true;
            } else if (answer->end) {
                buffer_->fin_seen = true;
                wake = true;
            } else {
                std::vector<uint8_t>& bytes = answer->bytes;
                const bool surplus = bytes.size() > credit;
                // Bytes beyond the credit have no pool space booked for them, so they are cut off
                // before the rest is stored.
                if (surplus) bytes.resize(size_t(credit));
                const uint64_t n = bytes.size();
                // Wakes the machine just when the buffer goes from empty to filled; later chunks
                // join bytes it has already been told about.
                wake = buffer_->buffered == 0 && n > 0;
                if (n > 0) {
                    buffer_->buffered += n;
                    buffer_->chunks.push_back(std::move(bytes));
                }
                // If 1,000 bytes were asked for and 300 came, the remaining 700 are given back
                // below.
                credit -= n;
                if (surplus) {
                    buffer_->error = "egress_io: the connection sent more than the machine asked for";
                    wake = true;
                } else {
                    again = true;
                }
            }
            buffer_->holder.give(0, credit);
        }
        if (wake && wake_) wake_->wake();
        if (again) post_task_step(shared_from_this());
    }

    std::shared_ptr<RecvBuffer> buffer_;
    std::shared_ptr<EgressRecvHalf> half_;
    std::shared_ptr<WakeSlot> wake_;
};

// Sends one chunk at a time. The writing flag makes extra kicks harmless while an operation is in
// flight, and sent clears it before posting the next step.
class WriterTask final : public SteppedTask<WriterTask> {
  public:
    WriterTask(std::shared_ptr<SendQueue> queue, std::shared_ptr<EgressSendHalf> half)
        : queue_(std::move(queue)), half_(std::move(half)) {}

    void step() {
        std::vector<uint8_t> chunk;
        bool finish = false;
        {
            std::lock_guard lock(queue_->mutex);
            if (stopped() || queue_->writing || queue_->finished || queue_->error) return;
            if (!queue_->chunks.empty()) {
                chunk = std::move(queue_->chunks.front());
                queue_->chunks.pop_front();
                // The chunk stops counting as unsent now, but its pool bytes stay booked until
                // sent runs. That is why SendQueue::discard returns unsent alone.
                queue_->unsent -= std::min<uint64_t>(queue_->unsent, chunk.size());
            } else if (queue_->fin_requested) {
                // Reached with no chunks left, so queued data goes out ahead of the finish.
                finish = true;
            } else {
                return;
            }
            queue_->writing = true;
        }
        if (finish) {
            half_->finish([self = shared_from_this()](auto answer) { self->sent(0, std::move(answer), true); });
            return;
        }
        const uint64_t n = chunk.size();
        half_->write(std::move(chunk),
                     [self = shared_from_this(), n](auto answer) { self->sent(n, std::move(answer), false); });
    }

  private:
    void sent(uint64_t n, std::expected<std::monostate, EgressError> answer, bool finishing) {
        queue_->holder.give(1, n);
        {
            std::lock_guard lock(queue_->mutex);
            queue_->writing = false;
            if (!answer) queue_->error = answer.error().message();
            // A failed write ends the half just as a finish does, so waiting senders learn of it
            // through drained.
            if (!answer || finishing) queue_->finished = true;
        }
        queue_->drained.notify_all();
        if (answer && !finishing) post_task_step(shared_from_this());
    }

    std::shared_ptr<SendQueue> queue_;
    std::shared_ptr<EgressSendHalf> half_;
};

class AcceptTask final : public SteppedTask<AcceptTask> {
  public:
    AcceptTask(std::shared_ptr<ConnectionShared> shared, std::shared_ptr<EgressLink> link)
        : shared_(std::move(shared)), link_(std::move(link)) {}

    void step() {
        {
            std::lock_guard lock(shared_->mutex);
            if (stopped()) return;
            // Streams waiting to be accepted count together with those already live: 3 queued and
            // 5 live reach the limit of 8 and park the task.
            if (shared_->accept_queue.size() + shared_->live_accepted >= egress::kStreamsFromFarEnd) {
                shared_->accept_room = [self = shared_from_this()] { self->step(); };
                return;
            }
        }
        link_->accept([self = shared_from_this()](auto answer) { self->accepted(std::move(answer)); });
    }

  private:
    void accepted(std::expected<EgressStreamHalves, EgressError> answer) {
        if (!answer) {
            // No further step is posted, so a failed accept ends this loop.
            shared_->end_with(answer.error().message());
            return;
        }
        shared_->touch();
        bool wake = false;
        {
            std::lock_guard lock(shared_->mutex);
            if (stopped()) return;
            // On a connection without streams the halves are dropped when answer goes out of
            // scope, and the loop goes on accepting.
            if (shared_->streams_allowed) {
                wake = shared_->accept_queue.empty();
                shared_->accept_queue.push_back(std::move(*answer));
            }
        }
        if (wake) shared_->signal();
        post_task_step(shared_from_this());
    }

    std::shared_ptr<ConnectionShared> shared_;
    std::shared_ptr<EgressLink> link_;
};

class DatagramTask final : public SteppedTask<DatagramTask> {
  public:
    DatagramTask(std::shared_ptr<ConnectionShared> shared, std::shared_ptr<EgressLink> link)
        : shared_(std::move(shared)), link_(std::move(link)) {}

    void step() {
        if (stopped()) return;
        link_->recv_datagram([self = shared_from_this()](auto answer) { self->received(std::move(answer)); });
    }

  private:
    void received(std::expected<std::vector<uint8_t>, EgressError> answer) {
        if (!answer) {
            shared_->end_with(answer.error().message());
            return;
        }
        bool wake = false;
        {
            std::lock_guard lock(shared_->mutex);
            if (stopped()) return;
            // The count is tested first, so a full queue books no pool bytes. A datagram that fits
            // neither limit is dropped rather than holding up the loop.
            if (shared_->datagrams.size() < egress::kDatagramsQueued && shared_->holder.take(0, answer->size())) {
                wake = shared_->datagrams.empty();
                shared_->datagrams.push_back(std::move(*answer));
            } else {
                ++shared_->dropped_datagrams;
            }
        }
        if (wake) shared_->signal();
        post_task_step(shared_from_this());
    }

    std::shared_ptr<ConnectionShared> shared_;
    std::shared_ptr<EgressLink> link_;
};

template <class T, class... Args> std::shared_ptr<EgressTask> started_task(Args&&... args) {
    auto task = std::make_shared<T>(std::forward<Args>(args)...);
    // Kicked after make_shared returns, because shared_from_this needs an owner and so can't work
    // inside the constructor.
    task->kick();
    return task;
}

} // namespace

namespace egress {

std::shared_ptr<EgressTask> start_reader(std::shared_ptr<RecvBuffer> buffer, std::shared_ptr<EgressRecvHalf> half,
                                         std::shared_ptr<WakeSlot> wake) {
    return started_task<ReaderTask>(std::move(buffer), std::move(half), std::move(wake));
}

std::shared_ptr<EgressTask> start_writer(std::shared_ptr<SendQueue> queue, std::shared_ptr<EgressSendHalf> half) {
    return started_task<WriterTask>(std::move(queue), std::move(half));
}

std::shared_ptr<EgressTask> start_accepter(std::shared_ptr<ConnectionShared> shared, std::shared_ptr<EgressLink> link) {
    return started_task<AcceptTask>(std::move(shared), std::move(link));
}

std::shared_ptr<EgressTask> start_datagrams(std::shared_ptr<ConnectionShared> shared,
                                            std::shared_ptr<EgressLink> link) {
    return started_task<DatagramTask>(std::move(shared), std::move(link));
}

} // namespace egress

} // namespace zemlar_workload
