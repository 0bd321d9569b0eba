/*
 * Runs HTTP transfers through libcurl on a client's own thread and lets consumers elsewhere
 * collect the results by polling. Client::start fills a Transfer and queues it for Engine::run,
 * whose curl callbacks store head and body there under the transfer's mutex; Exchange takes them
 * out. A poll that finds nothing leaves a waker, which the curl thread takes out under the lock
 * and calls after releasing it. Once a transfer is queued, adding, removing and unpausing its
 * handle go through the command queue. An Exchange shares ownership of its Client, so the engine
 * keeps running while a request is held.
 */
#include "halvane/http.hpp"

#include "base/text.hpp"
#include "base/thread.hpp"

#include "halvane/curl_api.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace halvane::http {

namespace {
// Bytes a consumer may leave unread before its transfer pauses.
constexpr std::size_t kHighWater = 1 << 20;
// Bytes that wake a waiting consumer before curl's pass over the sockets ends.
constexpr std::size_t kWakeBytes = 256 << 10;
constexpr std::string_view kThreadName = "tallowin-http";

// Empties the slot explicitly instead of relying on what a move leaves behind, so a stored waker
// is called at most once. The caller holds the lock that guards the slot.
Waker take(Waker& w) {
    Waker out = std::move(w);
    w = nullptr;
    return out;
}
} // namespace

// Splits at the first colon, so a value may hold more of them. "Retry-After:  5\r\n" gives
// "Retry-After" and "5"; "X:" gives an empty value, while a line without a colon gives nullopt.
std::optional<std::pair<std::string, std::string>> header_field(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n'))
        value.remove_suffix(1);
    return std::pair{std::string(line.substr(0, colon)), std::string(value)};
}

struct Transfer {
    // Guards the fields from here down to the waker, which the curl thread and the consumer both
    // use.
    std::mutex mu;
    bool head_ready = false;
    std::uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> answer_headers; // of the final head
    bool done = false;
    bool failed = false;
    std::string error;
    std::string inbox;
    // Set when on_body refuses bytes and cleared by the poll_body that empties the inbox, so one
    // pause leads to one Unpause command.
    bool paused = false;
    // A single slot: a later poll replaces the waker an earlier one left.
    Waker waker;

    // Owned by the curl thread once added.
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    // Curl is given a pointer to these bytes, not a copy, so they must stay unchanged in place
    // until the easy handle is gone. The header list and errbuf are lent to it in the same way.
    std::string body;
    std::string idle_error; // what a stream's idle limit reads as; empty for one-shot calls
    char errbuf[CURL_ERROR_SIZE] = {};
    // Body bytes came in this pass over the sockets and the consumer was not woken for
    // them yet: it is once the pass has read all that was waiting.
    bool wake_after_pass = false;

    ~Transfer() {
        // The handle goes before the header list because it still refers to that list.
        if (easy != nullptr) curl_api().easy_cleanup(easy);
        if (headers != nullptr) curl_api().slist_free_all(headers);
    }
};

struct Client::Engine {
    enum class Op : std::uint8_t { Add, Remove, Unpause };
    struct Command {
        Op op;
        std::shared_ptr<Transfer> transfer;
    };

    // Driven by the curl thread alone once that runs; other threads call just multi_wakeup on it,
    // which libcurl allows from any thread.
    CURLM* multi = nullptr;
    // Guards commands, timers and stopping. It is not held while wakers or curl calls run.
    std::mutex mu;
    std::vector<Command> commands;
    // In no particular order; each round of run() looks through the whole list.
    std::vector<std::pair<std::chrono::steady_clock::time_point, Waker>> timers;
    bool stopping = false;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active; // curl thread only
    std::thread thread;

    ~Engine() {
        if (multi != nullptr) curl_api().multi_cleanup(multi);
    }

    // Commands run in the order they were pushed, so a transfer's Add comes before its Remove. The
    // wakeup ends a multi_poll in progress; without it the command could wait up to a second.
    void push(Command c) {
        {
            std::lock_guard lock(mu);
            commands.push_back(std::move(c));
        }
        curl_api().multi_wakeup(multi);
    }

    void apply(Command& c) {
        CURL* easy = c.transfer->easy;
        switch (c.op) {
        case Op::Add:
            if (curl_api().multi_add_handle(multi, easy) == CURLM_OK) {
                active.emplace(easy, c.transfer);
            } else {
                // The transfer never became active, so no completion message will come for it; the
                // consumer has to be told here.
                finish(*c.transfer, CURLE_FAILED_INIT);
            }
            break;
        case Op::Remove:
            // The transfer may have finished between the push and this point, and run() has then
            // removed the handle already. Membership in active decides whether there is anything
            // left to do; Unpause checks the same.
            if (active.erase(easy) != 0) curl_api().multi_remove_handle(multi, easy);
            break;
        case Op::Unpause:
            if (active.contains(easy)) curl_api().easy_pause(easy, CURLPAUSE_CONT);
            break;
        }
    }

    // Records the end of a transfer and wakes its consumer. A failure after the head was ready
    // leaves the head and the inbox alone, so poll_body hands out the bytes that arrived before it
    // reports the error.
    static void finish(Transfer& t, CURLcode code) {
        Waker w;
        {
            std::lock_guard lock(t.mu);
            if (!t.head_ready && code == CURLE_OK) {
                long status = 0;
                curl_api().easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
                t.head_ready = status != 0;
                t.status = static_cast<std::uint16_t>(status);
            }
            t.done = true;
            // Gives a stream's timeout its own wording. One-shot calls have no idle_error and fall
            // through to curl's text, which is errbuf if curl filled it, else the general
            // description of the code.
            if (code == CURLE_OPERATION_TIMEDOUT && !t.idle_error.empty()) {
                t.failed = true;
                t.error = t.idle_error;
            } else if (code != CURLE_OK) {
                t.failed = true;
                t.error = t.errbuf[0] != '\0' ? std::string(t.errbuf) : std::string(curl_api().easy_strerror(code));
            } else if (!t.head_ready) {
                // Curl reported success but there is no status code, so the consumer gets a
                // failure instead of a head with status 0.
                t.failed = true;
                t.error = "the server sent no response";
            }
            w = take(t.waker);
        }
        if (w) w();
    }

    void run() {
        base::set_current_thread_name(kThreadName);
        for (;;) {
            std::vector<Command> batch;
            std::vector<Waker> due;
            auto now = std::chrono::steady_clock::now();
            int wait_ms = 1000;
            {
                std::lock_guard lock(mu);
                if (stopping) break;
                batch.swap(commands);
                std::erase_if(timers, [&](auto& t) {
                    if (t.first > now) {
                        // Rounded up so the loop does not spin through the last fraction of a
                        // millisecond: with 0.4 ms left it waits 1 ms, not 0. With nothing due
                        // sooner the wait stays at 1000 ms.
                        auto left = std::chrono::ceil<std::chrono::milliseconds>(t.first - now).count();
                        wait_ms = static_cast<int>(std::min<std::int64_t>(wait_ms, left));
                        return false;
                    }
                    due.push_back(std::move(t.second));
                    return true;
                });
            }
            // Called without the engine's lock, since a waker may itself call wake_at or drop an
            // Exchange, and both lock the same mutex.
            for (auto& w : due)
                w();
            for (auto& c : batch) apply(c);
            int running = 0;
            curl_api().multi_perform(multi, &running);
            // A waker that drops its Exchange here queues a Remove instead of touching active, so
            // the iteration stays valid. The flag needs no lock because it is used on this thread
            // alone.
            for (auto& [easy, t] : active) {
                if (!std::exchange(t->wake_after_pass, false)) continue;
                Waker w;
                {
                    std::lock_guard lock(t->mu);
                    w = take(t->waker);
                }
                if (w) w();
            }
            int left = 0;
            while (CURLMsg* msg = curl_api().multi_info_read(multi, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                auto it = active.find(msg->easy_handle);
                if (it == active.end()) continue;
                auto t = it->second;
                // Copied out before multi_remove_handle, which invalidates the message. The local
                // share in t likewise keeps the transfer alive after its entry in active is
                // erased.
                CURLcode code = msg->data.result;
                active.erase(it);
                curl_api().multi_remove_handle(multi, t->easy);
                finish(*t, code);
            }
            // Sleeps until a socket is ready, curl's own timers need service, the wait runs out or
            // multi_wakeup is called. A wakeup sent before this call still ends it at once, so a
            // command pushed during the round is not left lying.
            curl_api().multi_poll(multi, nullptr, 0, wait_ms, nullptr);
        }
        // Handles must leave the multi handle before they are cleaned up, and clearing active may
        // free them. No consumer is told: an Exchange would have kept the client from stopping the
        // loop.
        for (auto& [easy, t] : active) curl_api().multi_remove_handle(multi, easy);
        active.clear();
    }
};

namespace {

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    bool blank = (len == 2 && data[0] == '\r' && data[1] == '\n') || (len == 1 && data[0] == '\n');
    std::string_view line(data, len);
    // Tested before the split at a colon, because a status line's reason text could contain one
    // and pass for a field.
    if (line.starts_with("HTTP/")) {
        std::lock_guard lock(t->mu);
        t->answer_headers.clear(); // a new head (after a 1xx) starts afresh
    } else if (auto field = header_field(line)) {
        std::lock_guard lock(t->mu);
        t->answer_headers.push_back(std::move(*field));
    }
    if (blank) {
        long status = 0;
        curl_api().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        // After a 103 head the transfer stays pending; the next status line clears the 103's
        // fields and the final head, say a 200, makes it ready.
        if (status >= 200) { // 1xx heads are not the answer
            Waker w;
            {
                std::lock_guard lock(t->mu);
                t->head_ready = true;
                t->status = static_cast<std::uint16_t>(status);
                w = take(t->waker);
            }
            if (w) w();
        }
    }
    // A count other than the one offered would make curl abort the transfer.
    return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    Waker w;
    {
        std::lock_guard lock(t->mu);
        // Covers body bytes that come before on_header has marked a head as ready; poll_head then
        // reports Ready from here on.
        if (!t->head_ready) {
            long status = 0;
            curl_api().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
            t->head_ready = true;
            t->status = static_cast<std::uint16_t>(status);
        }
        // Checked before appending, so the inbox can pass the mark by part of one chunk: at
        // 1048575 bytes held the next chunk still goes in, and the one after it pauses. Nothing is
        // stored from a refused chunk, so curl's second offer does not duplicate bytes.
        if (t->inbox.size() >= kHighWater) {
            t->paused = true;
            return CURL_WRITEFUNC_PAUSE; // curl keeps these bytes and offers them again
        }
        t->inbox.append(data, len);
        // A consumer is woken early for enough bytes to read while the rest comes in.
        if (t->inbox.size() >= kWakeBytes) w = take(t->waker);
    }
    if (w) w();
    else
        t->wake_after_pass = true;
    return len;
}

} // namespace

std::string body_too_large() {
    // The shift turns bytes into whole MiB: 8388608 reads as 8.
    return "the answer's body is larger than the limit of " + std::to_string(kMaxReadBytes >> 20) + " MiB";
}

Exchange::Exchange(std::shared_ptr<Client> client, std::shared_ptr<Transfer> transfer)
    : client_(std::move(client)), transfer_(std::move(transfer)) {}

Exchange::Exchange(Exchange&& o) noexcept : client_(std::move(o.client_)), transfer_(std::move(o.transfer_)) {}

Exchange& Exchange::operator=(Exchange&& o) noexcept {
    if (this != &o) {
        // Abandons the transfer held so far before taking over the other; assigning an empty
        // Exchange is thus the way to drop a request early.
        release();
        client_ = std::move(o.client_);
        transfer_ = std::move(o.transfer_);
    }
    return *this;
}

Exchange::~Exchange() { release(); }

// Clears the waker first, so a later event finds none to call, though one the curl thread has
// already taken may still run. A finished transfer needs no Remove. On a moved-from or empty
// Exchange this does nothing.
void Exchange::release() {
    if (transfer_ && client_) {
        bool done;
        {
            std::lock_guard lock(transfer_->mu);
            done = transfer_->done;
            transfer_->waker = nullptr;
        }
        if (!done) client_->engine_->push({Client::Engine::Op::Remove, transfer_});
    }
    transfer_.reset();
    client_.reset();
}

// The state check and the storing of the waker share one lock, so the head cannot arrive unnoticed
// between them. Headers are copied, not moved, and a repeated call gives the same head.
Exchange::Head Exchange::poll_head(const Waker& wake) {
    Head h;
    std::lock_guard lock(transfer_->mu);
    if (transfer_->head_ready) {
        h.state = Head::State::Ready;
        h.status = transfer_->status;
        h.headers = transfer_->answer_headers;
    } else if (transfer_->done) {
        h.state = Head::State::Failed;
        h.error = transfer_->error;
    } else {
        transfer_->waker = wake;
    }
    return h;
}

// Hands out waiting bytes before it looks at done, so the end or an error is reported once the
// inbox is empty. The waker is stored just for Pending: after Data the caller must poll again to
// be woken for more.
Exchange::Body Exchange::poll_body(std::string& out, const Waker& wake) {
    Body b;
    bool unpause = false;
    {
        std::lock_guard lock(transfer_->mu);
        Transfer& t = *transfer_;
        if (!t.inbox.empty()) {
            if (out.empty()) {
                out.swap(t.inbox); // the two buffers trade places and keep their capacity
            } else {
                out += t.inbox;
            }
            t.inbox.clear();
            b.state = Body::State::Data;
            unpause = std::exchange(t.paused, false);
        } else if (t.done) {
            b.state = t.failed ? Body::State::Failed : Body::State::End;
            b.error = t.error;
        } else {
            t.waker = wake;
        }
    }
    // Sent after the transfer's lock is released, so the two mutexes are not nested. The command
    // is applied on the curl thread, hence after the on_body call that asked for the pause has
    // returned.
    if (unpause) client_->engine_->push({Client::Engine::Op::Unpause, transfer_});
    return b;
}

Client::Client(ClientOptions options) : options_(std::move(options)), engine_(std::make_shared<Engine>()) {}

std::expected<std::shared_ptr<Client>, std::string> Client::create(ClientOptions options) {
    if (auto loaded = load_curl(); !loaded) return std::unexpected(loaded.error());
    // The constructor is private and so out of reach of std::make_shared.
    std::shared_ptr<Client> client(new Client(std::move(options)));
    client->engine_->multi = curl_api().multi_init();
    if (client->engine_->multi == nullptr) return std::unexpected(std::string("libcurl could not make a multi handle"));
    // The lambda holds its own share of the engine, not of the client; a share of the client would
    // keep ~Client from ever running.
    client->engine_->thread = std::thread([engine = client->engine_] { engine->run(); });
    return client;
}

Client::~Client() {
    {
        std::lock_guard lock(engine_->mu);
        engine_->stopping = true;
    }
    // Ends the current multi_poll, so the loop sees stopping now and not up to a second later.
    curl_api().multi_wakeup(engine_->multi);
    if (!engine_->thread.joinable()) return; // create() failed before the thread started
    // A thread cannot join itself.
    if (engine_->thread.get_id() == std::this_thread::get_id()) {
        // Dropped by a waker running on the curl thread: the thread holds its
        // own share of the engine and frees it when its loop ends.
        engine_->thread.detach();
        return;
    }
    engine_->thread.join();
}

// Sets up the handle completely before queueing it, because from the Add on it belongs to the curl
// thread.
Exchange Client::start(Request request) {
    auto t = std::make_shared<Transfer>();
    // Moved into the Transfer before its address goes to curl, which keeps the pointer for the
    // whole transfer.
    t->body = std::move(request.body);
    t->easy = curl_api().easy_init();
    CURL* e = t->easy;
    curl_api().easy_setopt(e, CURLOPT_URL, request.url.c_str());
    if (request.get) {
        curl_api().easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (request.put) {
        // Setting POSTFIELDS makes the request a POST; this replaces the method word and keeps the
        // body handling.
        curl_api().easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_api().easy_setopt(e, CURLOPT_POSTFIELDS, t->body.data());
        curl_api().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
    } else {
        curl_api().easy_setopt(e, CURLOPT_POST, 1L);
        curl_api().easy_setopt(e, CURLOPT_POSTFIELDS, t->body.data());
        // With an explicit size curl does not look for a terminating zero, so a body may contain
        // zero bytes.
        curl_api().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
    }
    for (const auto& [name, value] : request.headers) {
        // "Name;" is curl's way to send a header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        t->headers = curl_api().slist_append(t->headers, line.c_str());
    }
    t->headers = curl_api().slist_append(t->headers, "Expect:"); // no 100-continue round trip
    curl_api().easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    curl_api().easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // An endpoint from the settings cannot turn into a file read or another protocol, even by redirect.
    curl_api().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_api().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_api().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                           static_cast<long>(request.connect_timeout.value_or(options_.connect_timeout).count()));
    if (request.stream) {
        // Less than a byte a second for the idle limit ends it; a paused transfer is not measured.
        auto idle = std::chrono::ceil<std::chrono::seconds>(options_.idle_timeout);
        curl_api().easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // Whole seconds, rounded up and at least 1, since 0 would switch the check off: 1500 ms
        // becomes 2 s, 0 ms becomes 1 s.
        long seconds = static_cast<long>(std::max<std::int64_t>(idle.count(), 1));
        curl_api().easy_setopt(e, CURLOPT_LOW_SPEED_TIME, seconds);
        t->idle_error = "the server sent nothing for " + std::to_string(seconds) + " s: the stream timed out";
    } else {
        curl_api().easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.request_timeout.count()));
    }
    // Keeps libcurl from using signals for its timeouts, which does not work in a program with
    // several threads.
    curl_api().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_api().easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_api().easy_setopt(e, CURLOPT_BUFFERSIZE, 64L * 1024);
    curl_api().easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    if (!options_.ca_file.empty()) curl_api().easy_setopt(e, CURLOPT_CAINFO, options_.ca_file.c_str());
    curl_api().easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    // A plain pointer: the shares in the command queue and in active keep the Transfer alive while
    // callbacks can run.
    curl_api().easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_api().easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_api().easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    engine_->push({Engine::Op::Add, t});
    return Exchange(shared_from_this(), std::move(t));
}

void Client::wake_at(std::chrono::steady_clock::time_point when, Waker wake) {
    {
        std::lock_guard lock(engine_->mu);
        engine_->timers.emplace_back(when, std::move(wake));
    }
    curl_api().multi_wakeup(engine_->multi);
}

// The first header with this name decides, in whatever letter case: "120" gives 120 s, a date 30 s
// after now gives 30000 ms.
std::optional<std::chrono::milliseconds> retry_after(const std::vector<std::pair<std::string, std::string>>& headers,
                                                     std::chrono::system_clock::time_point now) {
    for (const auto& [name, value] : headers) {
        constexpr std::string_view kName = "retry-after";
        if (!std::ranges::equal(name, kName,
                                [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
            continue;
        std::string_view v = base::trim(value);
        if (!v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            // Cuts off before std::stol could overflow a 32-bit long; nine digits still fit.
            if (v.size() > 9) return std::chrono::hours(24 * 365); // longer than anyone waits
            return std::chrono::seconds(std::stol(std::string(v)));
        }
        auto curl = load_curl();
        if (!curl) return std::nullopt;
        time_t at = (*curl)->getdate(std::string(v).c_str(), nullptr);
        if (at < 0) return std::nullopt;
        auto left = std::chrono::system_clock::from_time_t(at) - now;
        // A date already past means no wait, not a negative one.
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left), std::chrono::milliseconds(0));
    }
    return std::nullopt;
}

// Resumes where the last call stopped, with head_ marking that the status is in. The status is not
// judged: a 500 comes back as an Answer like a 200. The loop reads on until Pending because that
// is the result that leaves the waker registered.
std::optional<std::expected<Fetch::Answer, std::string>> Fetch::poll(const Waker& wake) {
    if (!head_) {
        auto head = exchange_.poll_head(wake);
        if (head.state == Exchange::Head::State::Pending) return std::nullopt;
        if (head.state == Exchange::Head::State::Failed) return std::unexpected(std::move(head.error));
        answer_.status = head.status;
        head_ = true;
    }
    for (;;) {
        auto b = exchange_.poll_body(answer_.body, wake);
        if (answer_.body.size() > kMaxReadBytes) return std::unexpected(body_too_large());
        switch (b.state) {
        case Exchange::Body::State::Pending:
            return std::nullopt;
        case Exchange::Body::State::Data:
            continue;
        case Exchange::Body::State::End:
            // The answer is moved out, so a Fetch yields its result once.
            return std::move(answer_);
        case Exchange::Body::State::Failed:
            return std::unexpected(std::move(b.error));
        }
    }
}

} // namespace halvane::http
