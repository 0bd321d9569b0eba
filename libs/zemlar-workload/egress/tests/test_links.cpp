/*
 * Gives tests two kinds of egress link: one held in memory, whose far end the test plays itself,
 * and two over real loopback sockets. In memory, each direction of a stream is a MemoryPipe that
 * buffers bytes and answers one waiting read, while MemoryLink queues streams and datagrams until
 * someone asks, or parks the asker until one comes. Callbacks run only after the mutex is let go,
 * so they may call straight back into the link or pipe. Ending the memory link answers everything
 * still parked and then fails the pipes of its streams. The socket links share their socket state
 * with their stream halves and do their reads, stream writes and closing on a strand.
 */
#include "test_links.hpp"

#include "base/rt_asio.hpp"

#include <algorithm>
#include <utility>

namespace zemlar_workload::testing {

namespace {

// Failures of a link that already exists are of kind Io; a failed connect in the two functions at
// the end is Unreachable instead.
EgressError test_link_error(std::string detail) { return EgressError{EgressErrorKind::Io, std::move(detail)}; }

// Holds a share of the pipe, so the test can go on using its end after the machine drops this
// half, and the other way round.
class MemoryPipeRecv final : public EgressRecvHalf {
  public:
    explicit MemoryPipeRecv(std::shared_ptr<MemoryPipe> pipe) : pipe_(std::move(pipe)) {}
    void read(size_t max, LinkDone<Chunk> done) override { pipe_->read(max, std::move(done)); }

  private:
    std::shared_ptr<MemoryPipe> pipe_;
};

class MemoryPipeSend final : public EgressSendHalf {
  public:
    explicit MemoryPipeSend(std::shared_ptr<MemoryPipe> pipe) : pipe_(std::move(pipe)) {}
    void write(std::vector<uint8_t> bytes, LinkDone<std::monostate> done) override {
        {
            std::lock_guard lock(pipe_->mutex);
            // A stalled pipe never sees these bytes: only the callback is kept, and fail() later
            // answers it with the error. This lets a test hold a write open.
            if (pipe_->stalled) {
                pipe_->stuck_writes.push_back(std::move(done));
                return;
            }
        }
        // push() locks the same mutex, which isn't recursive, so the guard's scope must have ended
        // by now.
        pipe_->push(bytes);
        done(std::monostate{});
    }
    void finish(LinkDone<std::monostate> done) override {
        // The end is an empty push with the end flag. It doesn't look at stalled, so a finish goes
        // through even where writes hang.
        pipe_->push({}, true);
        done(std::monostate{});
    }

  private:
    std::shared_ptr<MemoryPipe> pipe_;
};

} // namespace

// Wakes both kinds of reader: drain(), which blocks on the condition variable, and a parked
// read(), answered through its callback.
void MemoryPipe::push(std::span<const uint8_t> data, bool end) {
    std::unique_lock lock(mutex);
    bytes.insert(bytes.end(), data.begin(), data.end());
    // Once set, the end stays set; a later push can't reopen the pipe.
    fin = fin || end;
    changed.notify_all();
    answer_locked(lock);
}

// Bytes already buffered are still read out first, and an end already pushed wins over the error,
// as answer_locked decides.
void MemoryPipe::fail(EgressError e) {
    std::unique_lock lock(mutex);
    error = e;
    changed.notify_all();
    answer_locked(lock);
    // answer_locked gives the lock back held, so the stuck writes can be taken out under it. They
    // are called after the unlock, each with its own copy of the error.
    auto stuck = std::exchange(stuck_writes, {});
    lock.unlock();
    for (auto& done : stuck)
        done(std::unexpected(e));
}

// One read may wait at a time: there is a single slot, and a new read takes the place of the one
// in it. If bytes, an end or an error are already there, the callback runs before this returns.
void MemoryPipe::read(size_t max, LinkDone<EgressRecvHalf::Chunk> done) {
    std::unique_lock lock(mutex);
    last_ask = max;
    reader = std::move(done);
    reader_max = max;
    answer_locked(lock);
}

// Call with the lock held; it's held again on return, but was let go during the callback, so what
// the caller knew about the pipe may have changed. The order is bytes, then end, then error, and
// with none of them the reader stays parked.
void MemoryPipe::answer_locked(std::unique_lock<std::mutex>& lock) {
    if (!reader) return;
    std::expected<EgressRecvHalf::Chunk, EgressError> answer;
    if (!bytes.empty()) {
        // surplus lets a test break the size limit once: with 10 bytes buffered, an ask of 4 and a
        // surplus of 2, the reader gets 6, and the next read is held to its own maximum again.
        const size_t n = std::min(bytes.size(), reader_max + surplus);
        surplus = 0;
        EgressRecvHalf::Chunk chunk;
        chunk.bytes.assign(bytes.begin(), bytes.begin() + ptrdiff_t(n));
        bytes.erase(bytes.begin(), bytes.begin() + ptrdiff_t(n));
        answer = std::move(chunk);
    } else if (fin) {
        // The end isn't used up, so every later read of the empty pipe gets it again.
        answer = EgressRecvHalf::Chunk{.bytes = {}, .end = true};
    } else if (error) {
        answer = std::unexpected(*error);
    } else {
        return;
    }
    auto done = std::move(reader);
    // A moved-from callback needn't be empty, so the slot is cleared by hand, and before the
    // unlock, because the callback may well call read() and park the next one.
    reader = nullptr;
    lock.unlock();
    done(std::move(answer));
    lock.lock();
}

std::vector<uint8_t> MemoryPipe::drain(size_t n) {
    std::unique_lock lock(mutex);
    // Waits until n bytes are there, but then takes the whole buffer, so the result can be longer
    // than n. After an end, an error or 30 seconds it can be shorter.
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return bytes.size() >= n || fin || error; });
    std::vector<uint8_t> out(bytes.begin(), bytes.end());
    bytes.clear();
    return out;
}

void MemoryLink::open_stream(bool bidi, LinkDone<EgressStreamHalves> done) {
    std::unique_lock lock(mutex_);
    if (ended_) {
        // Copied while locked, since the callback runs without the lock.
        auto e = *ended_;
        lock.unlock();
        done(std::unexpected(std::move(e)));
        return;
    }
    if (silent_) {
        // A silent link leaves the opener waiting; far_close() answers it with the error.
        unanswered_.push_back(std::move(done));
        return;
    }
    // A one-way stream has no pipe back to the machine, and so its recv half is null below.
    FarStream far{.to_machine = bidi ? std::make_shared<MemoryPipe>() : nullptr,
                  .to_far = std::make_shared<MemoryPipe>()};
    // Recorded before the callback runs, so opened() already shows the stream there and
    // far_close() can reach its pipes.
    opened_.push_back(far);
    lock.unlock();
    done(EgressStreamHalves{.send = std::make_shared<MemoryPipeSend>(far.to_far),
                            .recv = far.to_machine ? std::make_shared<MemoryPipeRecv>(far.to_machine) : nullptr,
                            .bidi = bidi});
}

// What is already queued is handed out first, even after the link has ended; the end is reported
// only once the queue is empty. Otherwise the asker is parked in a single slot.
template <class T> void MemoryLink::hand_or_park(std::deque<T>& waiting, LinkDone<T>& parked, LinkDone<T> done) {
    std::unique_lock lock(mutex_);
    std::expected<T, EgressError> answer;
    if (!waiting.empty()) {
        answer = std::move(waiting.front());
        waiting.pop_front();
    } else if (ended_) {
        answer = std::unexpected(*ended_);
    } else {
        parked = std::move(done);
        return;
    }
    lock.unlock();
    done(std::move(answer));
}

// The counterpart of hand_or_park. An asker is parked only when the queue was empty, so giving it
// the new value directly doesn't overtake an older one.
template <class T> void MemoryLink::deliver(std::deque<T>& waiting, LinkDone<T>& parked, T value) {
    std::unique_lock lock(mutex_);
    if (!parked) {
        waiting.push_back(std::move(value));
        return;
    }
    auto done = std::exchange(parked, nullptr);
    lock.unlock();
    done(std::move(value));
}

void MemoryLink::accept(LinkDone<EgressStreamHalves> done) { hand_or_park(far_opened_, acceptor_, std::move(done)); }

std::expected<void, EgressError> MemoryLink::send_datagram(std::span<const uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (ended_) return std::unexpected(*ended_);
    datagrams_out_.emplace_back(bytes.begin(), bytes.end());
    return {};
}

void MemoryLink::recv_datagram(LinkDone<std::vector<uint8_t>> done) {
    hand_or_park(datagrams_in_, datagram_reader_, std::move(done));
}

// The code and reason are stored on each call, so closed_with() reports the latest, while
// far_close() acts only on the first end. The guard has its own scope because far_close() takes
// the same mutex.
void MemoryLink::close(uint32_t code, std::string_view reason, const LinkCloseFacts&) {
    {
        std::lock_guard lock(mutex_);
        closed_ = std::pair{code, std::string(reason)};
    }
    far_close(test_link_error("the connection was closed"));
}

// The mirror of open_stream: here the pipe to the machine always exists and the one to the far end
// only for a two-way stream. The returned copy shares its pipes with the halves the machine gets.
FarStream MemoryLink::far_open(bool bidi) {
    FarStream far{.to_machine = std::make_shared<MemoryPipe>(),
                  .to_far = bidi ? std::make_shared<MemoryPipe>() : nullptr};
    EgressStreamHalves halves{.send = far.to_far ? std::make_shared<MemoryPipeSend>(far.to_far) : nullptr,
                              .recv = std::make_shared<MemoryPipeRecv>(far.to_machine),
                              .bidi = bidi};
    {
        std::lock_guard lock(mutex_);
        // Listed before delivery, so far_close() also fails a stream that nobody has accepted yet.
        accepted_.push_back(far);
    }
    deliver(far_opened_, acceptor_, std::move(halves));
    return far;
}

void MemoryLink::far_datagram(std::vector<uint8_t> bytes) {
    deliver(datagrams_in_, datagram_reader_, std::move(bytes));
}

// Everything that waits is gathered under the lock and answered after it, as the callbacks may
// call this link again.
void MemoryLink::far_close(EgressError error) {
    LinkDone<EgressStreamHalves> acceptor;
    LinkDone<std::vector<uint8_t>> reader;
    std::vector<LinkDone<EgressStreamHalves>> unanswered;
    std::vector<FarStream> streams;
    {
        std::lock_guard lock(mutex_);
        // The first error stays; a later end, such as close() after the far end has gone, changes
        // nothing.
        if (ended_) return;
        ended_ = error;
        acceptor = std::move(acceptor_);
        reader = std::move(datagram_reader_);
        unanswered.swap(unanswered_);
        streams = opened_;
        streams.insert(streams.end(), accepted_.begin(), accepted_.end());
    }
    if (acceptor) acceptor(std::unexpected(error));
    if (reader) reader(std::unexpected(error));
    for (auto& done : unanswered)
        done(std::unexpected(error));
    for (auto& s : streams) {
        // One of the two pipes is null on a one-way stream.
        if (s.to_machine) s.to_machine->fail(error);
        if (s.to_far) s.to_far->fail(error);
    }
}

// Applies to streams opened from now on; switching it off doesn't answer those already waiting.
void MemoryLink::set_silent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

std::vector<FarStream> MemoryLink::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::vector<std::vector<uint8_t>> MemoryLink::datagrams_sent() const {
    std::lock_guard lock(mutex_);
    return datagrams_out_;
}

std::optional<std::pair<uint32_t, std::string>> MemoryLink::closed_with() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

namespace {

using asio::ip::tcp;
using asio::ip::udp;

// The pending operations a socket link ends with an error when it closes.
template <class T> struct LoopbackWaiting {
    std::mutex mutex;
    LinkDone<T> done;
    void park(LinkDone<T> d) {
        std::lock_guard lock(mutex);
        done = std::move(d);
    }
    // The callback is moved out under the lock and called outside it, so it may park again. With
    // nobody waiting this does nothing.
    void fail(const EgressError& e) {
        LinkDone<T> d;
        {
            std::lock_guard lock(mutex);
            d = std::move(done);
            done = nullptr;
        }
        if (d) d(std::unexpected(e));
    }
};

struct LoopbackTcpState {
    explicit LoopbackTcpState(asio::io_context& io) : strand(asio::make_strand(io)), socket(strand) {}
    // Must stay above the socket: members are built in this order, and the socket takes the strand
    // as its executor, which is also where its handlers run.
    asio::strand<asio::io_context::executor_type> strand;
    tcp::socket socket;
    LoopbackWaiting<EgressStreamHalves> acceptor;
    LoopbackWaiting<std::vector<uint8_t>> datagrams;
};

class LoopbackTcpRecv final : public EgressRecvHalf {
  public:
    explicit LoopbackTcpRecv(std::shared_ptr<LoopbackTcpState> s) : s_(std::move(s)) {}
    void read(size_t max, LinkDone<Chunk> done) override {
        asio::dispatch(s_->strand, [s = s_, max, done = std::move(done)]() mutable {
            // The handler holds the buffer, so it lives until the read completes, long after this
            // lambda has returned.
            auto room = std::make_shared<std::vector<uint8_t>>(max);
            s->socket.async_read_some(asio::buffer(*room),
                                      [room, done = std::move(done)](std::error_code ec, size_t n) {
                                          // The peer's orderly end is an answer, not an error;
                                          // other codes are passed on as errors.
                                          if (ec == asio::error::eof) return done(Chunk{.bytes = {}, .end = true});
                                          if (ec) return done(std::unexpected(test_link_error(ec.message())));
                                          room->resize(n);
                                          done(Chunk{.bytes = std::move(*room), .end = false});
                                      });
        });
    }

  private:
    std::shared_ptr<LoopbackTcpState> s_;
};

class LoopbackTcpSend final : public EgressSendHalf {
  public:
    explicit LoopbackTcpSend(std::shared_ptr<LoopbackTcpState> s) : s_(std::move(s)) {}
    void write(std::vector<uint8_t> bytes, LinkDone<std::monostate> done) override {
        // The bytes move into shared storage because async_write needs them at a fixed address
        // until the last one is sent, and it may take several sends.
        asio::dispatch(s_->strand, [s = s_, bytes = std::make_shared<std::vector<uint8_t>>(std::move(bytes)),
                                    done = std::move(done)]() mutable {
            asio::async_write(s->socket, asio::buffer(*bytes),
                              [bytes, done = std::move(done)](std::error_code ec, size_t) {
                                  if (ec) return done(std::unexpected(test_link_error(ec.message())));
                                  done(std::monostate{});
                              });
        });
    }
    // Shuts only the sending side, so reads go on. It doesn't queue behind a write still under
    // way, so wait for that write's answer first.
    void finish(LinkDone<std::monostate> done) override {
        asio::dispatch(s_->strand, [s = s_, done = std::move(done)] {
            std::error_code ec;
            s->socket.shutdown(tcp::socket::shutdown_send, ec);
            if (ec) return done(std::unexpected(test_link_error(ec.message())));
            done(std::monostate{});
        });
    }

  private:
    std::shared_ptr<LoopbackTcpState> s_;
};

class LoopbackTcpLink final : public EgressLink {
  public:
    explicit LoopbackTcpLink(std::shared_ptr<LoopbackTcpState> s) : s_(std::move(s)) {}
    // Halves may outlive the link and keep the socket's state alive, so dropping the link has to
    // close the socket explicitly. After an earlier close() this does nothing.
    ~LoopbackTcpLink() override { close(0, "dropped", {}); }
    std::optional<std::string> protocol() const override { return "tcp"; }
    std::optional<uint32_t> max_datagram() const override { return std::nullopt; }
    // The connection itself is the one stream, two-way whatever the caller asks for; a second
    // request is refused.
    void open_stream(bool, LinkDone<EgressStreamHalves> done) override {
        if (given_) return done(std::unexpected(test_link_error("a TCP connection carries one stream")));
        given_ = true;
        done(EgressStreamHalves{.send = std::make_shared<LoopbackTcpSend>(s_),
                                .recv = std::make_shared<LoopbackTcpRecv>(s_),
                                .bidi = true});
    }
    // The peer can't open streams over TCP, so this waits until close() ends it with an error.
    // recv_datagram does the same.
    void accept(LinkDone<EgressStreamHalves> done) override { s_->acceptor.park(std::move(done)); }
    std::expected<void, EgressError> send_datagram(std::span<const uint8_t>) override {
        return std::unexpected(test_link_error("a TCP connection carries no datagrams"));
    }
    void recv_datagram(LinkDone<std::vector<uint8_t>> done) override { s_->datagrams.park(std::move(done)); }
    void close(uint32_t, std::string_view, const LinkCloseFacts&) override {
        if (closed_) return;
        // Set before the waiting callbacks run, since one of them may call close() again.
        closed_ = true;
        const EgressError ended = test_link_error("the connection was closed");
        s_->acceptor.fail(ended);
        s_->datagrams.fail(ended);
        // Closing on the strand keeps it from running alongside a read or write being started
        // there. The lambda holds the state, so this also works from the destructor. A read still
        // pending ends with an error through its own handler.
        asio::dispatch(s_->strand, [s = s_] {
            std::error_code ec;
            s->socket.close(ec);
        });
    }

  private:
    std::shared_ptr<LoopbackTcpState> s_;
    bool given_ = false;
    bool closed_ = false;
};

// Needs no parked datagram reader like the TCP state, because here a receive waits on the socket
// itself.
struct LoopbackUdpState {
    explicit LoopbackUdpState(asio::io_context& io) : strand(asio::make_strand(io)), socket(strand) {}
    asio::strand<asio::io_context::executor_type> strand;
    udp::socket socket;
    LoopbackWaiting<EgressStreamHalves> acceptor;
};

class LoopbackUdpLink final : public EgressLink {
  public:
    LoopbackUdpLink(std::shared_ptr<LoopbackUdpState> s, uint32_t max) : s_(std::move(s)), max_(max) {}
    ~LoopbackUdpLink() override { close(0, "dropped", {}); }
    std::optional<std::string> protocol() const override { return "udp"; }
    // Reports the number the test chose; send_datagram doesn't compare sizes with it.
    std::optional<uint32_t> max_datagram() const override { return max_; }
    void open_stream(bool, LinkDone<EgressStreamHalves> done) override {
        done(std::unexpected(test_link_error("a UDP flow carries no streams")));
    }
    void accept(LinkDone<EgressStreamHalves> done) override { s_->acceptor.park(std::move(done)); }
    // Sends at once on the caller's thread, so a socket error can be returned directly. No target
    // is given because the socket is connected.
    std::expected<void, EgressError> send_datagram(std::span<const uint8_t> bytes) override {
        std::error_code ec;
        s_->socket.send(asio::buffer(bytes.data(), bytes.size()), 0, ec);
        if (ec) return std::unexpected(test_link_error(ec.message()));
        return {};
    }
    void recv_datagram(LinkDone<std::vector<uint8_t>> done) override {
        asio::dispatch(s_->strand, [s = s_, done = std::move(done)]() mutable {
            // Larger than any UDP payload, so a datagram is never cut short.
            auto room = std::make_shared<std::vector<uint8_t>>(65536);
            s->socket.async_receive(asio::buffer(*room), [room, done = std::move(done)](std::error_code ec, size_t n) {
                if (ec) return done(std::unexpected(test_link_error(ec.message())));
                room->resize(n);
                done(std::move(*room));
            });
        });
    }
    void close(uint32_t, std::string_view, const LinkCloseFacts&) override {
        if (closed_) return;
        closed_ = true;
        s_->acceptor.fail(test_link_error("the connection was closed"));
        asio::dispatch(s_->strand, [s = s_] {
            std::error_code ec;
            s->socket.close(ec);
        });
    }

  private:
    std::shared_ptr<LoopbackUdpState> s_;
    uint32_t max_;
    bool closed_ = false;
};

} // namespace

LinkAnswer tcp_loopback_link(uint16_t port) {
    auto state = std::make_shared<LoopbackTcpState>(base::rt::runtime().context());
    std::error_code ec;
    // Blocks until connected or refused. Nothing else holds the socket yet, so this needn't go
    // through the strand.
    state->socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (ec) return std::unexpected(EgressError{EgressErrorKind::Unreachable, ec.message()});
    return std::make_shared<LoopbackTcpLink>(std::move(state));
}

LinkAnswer udp_loopback_link(uint16_t port, uint32_t max_datagram) {
    auto state = std::make_shared<LoopbackUdpState>(base::rt::runtime().context());
    std::error_code ec;
    // For UDP this only fixes the peer and sends nothing, so it succeeds even when nobody listens
    // on the port.
    state->socket.connect(udp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (ec) return std::unexpected(EgressError{EgressErrorKind::Unreachable, ec.message()});
    return std::make_shared<LoopbackUdpLink>(std::move(state), max_datagram);
}

} // namespace zemlar_workload::testing
