#pragma once
// How a flow tells what waits on it that it was closed: one sending side,
// kept by the flow, and any number of receivers, kept by its stream halves
// and by the operations that wait. A receiver counts the flow as closed once
// the sending side closed it or is gone; one made after that sees it at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace tallowin::machines {

class ClosedSignal {
    struct State;

  public:
    // A waiter registered with `wait_closed`; letting it go unregisters it,
    // so an operation that finished first leaves nothing behind.
    class Waiting {
      public:
        Waiting() = default;
        Waiting(Waiting&& other) noexcept;
        Waiting& operator=(Waiting&& other) noexcept;
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;
        ~Waiting();

      private:
        friend class ClosedSignal;
        Waiting(std::weak_ptr<State> state, std::uint64_t id) : m_state(std::move(state)), m_id(id) {}
        std::weak_ptr<State> m_state;
        std::uint64_t m_id = 0;
    };

    class Receiver {
      public:
        [[nodiscard]] bool closed() const;

      private:
        friend class ClosedSignal;
        explicit Receiver(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        std::shared_ptr<State> m_state;
    };

    ClosedSignal();
    ClosedSignal(ClosedSignal&&) noexcept = default;
    ClosedSignal& operator=(ClosedSignal&& other) noexcept;
    ClosedSignal(const ClosedSignal&) = delete;
    ClosedSignal& operator=(const ClosedSignal&) = delete;
    // The sending side gone: every receiver counts the flow as closed.
    ~ClosedSignal();

    // Once; later calls change nothing. Wakes every waiter.
    void close();
    [[nodiscard]] Receiver receiver() const;

    // Runs `done` once the flow is closed: at once, on this thread, when it
    // is already; else on the thread that closes it (or drops the sender).
    [[nodiscard]] static Waiting wait_closed(const Receiver& receiver, std::function<void()> done);
    // Blocks until the flow is closed or `deadline` passed; whether it was closed.
    static bool wait_closed_until(const Receiver& receiver, std::chrono::steady_clock::time_point deadline);

  private:
    std::shared_ptr<State> m_state;
};

} // namespace tallowin::machines
