/*
 * Turns inotify events into debounced batches on one background thread. watch() adds the inotify
 * watches from the caller's thread; the background thread reads the events, gathers them in
 * `pending` and, after a quiet spell, passes them to the handler or to the queue that next()
 * empties. The folder and root tables are shared under `mutex`, while `pending` belongs to the
 * thread alone. stop() signals an eventfd, joins the thread and only then lets go of the inotify
 * descriptor.
 */
#include "platform/file_watch.hpp"

#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

namespace tallowin::platform {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// IN_ONLYDIR makes adding a watch fail with ENOTDIR when the name no longer leads to a folder.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;

std::string error_text(int err) { return std::strerror(err); }

// One watched folder. Roots nested in one another share its watch (the
// notifier gives one folder one watch), so each root that reaches it is
// counted, and the watch goes only with the last of them.
struct Folder {
    fs::path path;
    std::vector<fs::path> roots;
};

// Closing a notifier that holds watches waits for the kernel's grace period
// (tens of milliseconds, far more on a loaded machine). It is closed on a
// thread of its own, so that a quit does not wait for each in turn and the
// notifiers closed together wait for about one.
void close_notifier(int fd) {
    try {
        std::thread([fd] { ::close(fd); }).detach();
    } catch (const std::system_error&) {
        ::close(fd);
    }
}

}  // namespace

// Kept on the heap, so the thread's raw pointer to it stays good when the FileWatch is moved.
struct FileWatch::State {
    int inotify = -1;
    int wake = -1;
    std::chrono::milliseconds debounce{};
    FileWatch::Deliver on_batch;  // set once before the thread starts

    std::mutex mutex;  // guards everything below
    // Keyed by watch descriptor, the number each event carries.
    std::unordered_map<int, Folder> folders;
    std::map<fs::path, SkipName> roots;
    // Filled only when there is no handler.
    std::deque<FileChangeBatch> ready;
    std::condition_variable ready_changed;
    bool stopping = false;

    // Owned by the thread only.
    std::vector<FileChange> pending;
    // Has a meaning only while `pending` holds something.
    Clock::time_point last_new_path{};

    std::thread thread;
    std::mutex stop_mutex;  // one stop at a time joins the thread

    // After stop() only `wake` is left to close; when create() fails half-way, this closes
    // whatever was opened.
    ~State() {
        if (inotify >= 0) close_notifier(inotify);
        if (wake >= 0) ::close(wake);
    }

    // Runs the caller's filter with `mutex` held, so a filter that calls watch, unwatch or next on
    // the same object would deadlock.
    bool skipped(const fs::path& root, std::string_view name) const {
        auto it = roots.find(root);
        return it != roots.end() && it->second && it->second(name);
    }

    // Adds a watch on `folder` and every folder below it; calls `found` for
    // each entry met on the way (used to report what a new folder already holds).
    // Caller holds `mutex`.
    std::vector<std::string> add_tree(const fs::path& folder, const fs::path& root,
                                      const std::function<void(const fs::path&)>& found) {
        std::vector<std::string> errors;
        std::vector<fs::path> todo{folder};
        while (!todo.empty()) {
            fs::path dir = std::move(todo.back());
            todo.pop_back();
            // The watch is set before the folder is listed. An entry created in between is then
            // seen by one or both, and note() folds duplicates; the other order could miss it.
            int wd = ::inotify_add_watch(inotify, dir.c_str(), kFolderEvents);
            if (wd < 0) {
                // A folder that vanished since it was listed is no error. Others, such as ENOSPC
                // at the user's watch limit, are reported and the walk goes on.
                if (errno != ENOENT && errno != ENOTDIR)
                    errors.push_back("The folder `" + dir.string() + "` cannot be watched: " + error_text(errno) + ".");
                continue;
            }
            // inotify returns the same descriptor for a folder already watched, so this may find
            // an existing entry: its path is refreshed and the root added once.
            Folder& watched = folders[wd];
            watched.path = dir;
            if (std::ranges::find(watched.roots, root) == watched.roots.end()) watched.roots.push_back(root);
            std::error_code ec;
            for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
                const fs::path entry = it->path();
                if (skipped(root, entry.filename().string())) continue;
                if (found) found(entry);
                std::error_code kind_ec;
                // is_directory follows links, so links are ruled out separately; one that points
                // to a parent would lead the walk round in circles.
                if (it->is_directory(kind_ec) && !it->is_symlink(kind_ec)) todo.push_back(entry);
            }
        }
        return errors;
    }

    void note(const fs::path& path, FileChangeKind kind) {
        auto it = std::find_if(pending.begin(), pending.end(), [&](const FileChange& c) { return c.path == path; });
        if (it == pending.end()) {
            pending.push_back({path, kind});
            // Only a new path restarts the quiet time. With a 500 ms debounce, A at 0 and again at
            // 400 goes out at 500; B at 400 would move that to 900.
            last_new_path = Clock::now();
            return;
        }
        // Created then Modified stays Created, as the receiver has not heard of the file yet.
        // Otherwise the latest kind wins: Created then Removed ends as Removed.
        if (!(it->kind == FileChangeKind::Created && kind == FileChangeKind::Modified)) it->kind = kind;
    }

    // Called without `mutex` held, so a handler may block or call back in.
    void deliver(FileChangeBatch batch) {
        if (on_batch) {
            on_batch(std::move(batch));
            return;
        }
        std::lock_guard lock(mutex);
        ready.push_back(std::move(batch));
        ready_changed.notify_all();
    }

    void read_events() {
        // The events are read in place as structs, hence the alignment.
        alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
        const ssize_t n = ::read(inotify, buffer.data(), buffer.size());
        // The descriptor does not block: with nothing to read, run() simply polls again.
        if (n <= 0) return;
        std::vector<std::string> errors;
        std::unique_lock lock(mutex);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            // Events differ in length: a 16-byte header with `len` 16 moves on by 32.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // An overflow event belongs to no folder (its descriptor is -1), so it is tested
            // before the lookup.
            if (event->mask & IN_Q_OVERFLOW) {
                errors.push_back("The file-change queue overflowed, so some changes were lost.");
                continue;
            }
            auto folder = folders.find(event->wd);
            // Events queued before an unwatch can still arrive after its folders are gone.
            if (folder == folders.end()) continue;
            // The kernel has dropped this watch, for instance because the folder was deleted, so
            // its descriptor means nothing now.
            if (event->mask & IN_IGNORED) {
                folders.erase(folder);
                continue;
            }
            // Without a name the event concerns the watched folder itself, not an entry in it.
            if (event->len == 0) continue;
            const std::string name(event->name);
            const fs::path path = folder->second.path / name;
            // Copied, because add_tree may insert into `folders`, and a rehash would invalidate
            // the iterator.
            const std::vector<fs::path> roots = folder->second.roots;
            FileChangeKind kind = FileChangeKind::Modified;
            if (event->mask & (IN_CREATE | IN_MOVED_TO)) kind = FileChangeKind::Created;
            if (event->mask & (IN_DELETE | IN_MOVED_FROM)) kind = FileChangeKind::Removed;
            note(path, kind);
            if ((event->mask & IN_ISDIR) && kind == FileChangeKind::Created) {
                // A new folder may have been filled before its watch was set, so its contents are
                // walked and reported as Created, once for each root with that root's filter.
                for (const fs::path& root : roots) {
                    if (skipped(root, name)) continue;
                    auto more = add_tree(path, root, [&](const fs::path& p) { note(p, FileChangeKind::Created); });
                    errors.insert(errors.end(), more.begin(), more.end());
                }
            }
        }
        lock.unlock();
        if (!errors.empty()) deliver(FileChangeBatch{{}, std::move(errors)});
    }

    void run() {
        for (;;) {
            int timeout = -1;
            if (!pending.empty()) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(last_new_path + debounce - Clock::now());
                // An overdue batch gives 0; a negative number would make poll wait without limit.
                // With a 500 ms debounce and 200 ms gone, it waits 300.
                timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
            }
            std::array<pollfd, 2> fds{pollfd{inotify, POLLIN, 0}, pollfd{wake, POLLIN, 0}};
            const int rc = ::poll(fds.data(), fds.size(), timeout);
            if (rc < 0 && errno != EINTR) {
                deliver(FileChangeBatch{{}, {"Waiting for file changes failed: " + error_text(errno) + "."}});
                return;
            }
            // A stop comes before everything else, and changes still pending are dropped.
            if (fds[1].revents != 0) return;
            if (rc > 0 && (fds[0].revents & POLLIN)) read_events();
            // Reached after a timeout as well as after events; `pending` is emptied before the
            // handler runs.
            if (!pending.empty() && Clock::now() - last_new_path >= debounce)
                deliver(FileChangeBatch{std::exchange(pending, {}), {}});
        }
    }
};

FileWatch::FileWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
FileWatch::FileWatch(FileWatch&&) noexcept = default;
FileWatch& FileWatch::operator=(FileWatch&& other) noexcept {
    if (this != &other) {
        // Takes the old state, whose thread is stopped when `dying` goes out of scope. Assigning
        // over it directly would destroy a running std::thread, which ends the program.
        FileWatch dying(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

FileWatch::~FileWatch() {
    // A moved-from object has no state and nothing to stop.
    if (state_) stop();
}

void FileWatch::stop() {
    const std::lock_guard once(state_->stop_mutex);
    const std::uint64_t one = 1;
    if (::write(state_->wake, &one, sizeof one) < 0) {
        // The thread then sees the closed descriptor at the latest; nothing else to do.
    }
    // Joined before the notifier is let go, so the thread never polls a descriptor number that was
    // closed or reused. A handler must not call this: a thread cannot join itself.
    if (state_->thread.joinable()) state_->thread.join();
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        // With -1 in place, inotify_add_watch fails, which is how later calls to watch() come to
        // fail.
        if (state_->inotify >= 0) close_notifier(std::exchange(state_->inotify, -1));
        state_->folders.clear();
    }
    state_->ready_changed.notify_all();
}

base::Result<FileWatch> FileWatch::create(std::chrono::milliseconds debounce) { return create(debounce, {}); }

base::Result<FileWatch> FileWatch::create(std::chrono::milliseconds debounce, Deliver deliver) {
    auto state = std::make_unique<State>();
    state->debounce = debounce;
    state->on_batch = std::move(deliver);
    state->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state->inotify < 0) return base::fail("The file-change notifier cannot be started: " + error_text(errno) + ".");
    state->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state->wake < 0) return base::fail("The file-change notifier cannot be started: " + error_text(errno) + ".");
    State* raw = state.get();
    // Started last, since the thread reads the fields set above without a lock.
    state->thread = std::thread([raw] { raw->run(); });
    return FileWatch(std::move(state));
}

base::Result<void> FileWatch::watch(const fs::path& root, SkipName skip) {
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return base::fail("The folder `" + root.string() + "` cannot be watched because it is not a folder.");
    std::lock_guard lock(state_->mutex);
    // Stored before the walk, which looks the filter up here; watching a root again replaces its
    // filter.
    state_->roots[root] = std::move(skip);
    auto errors = state_->add_tree(root, root, {});
    // Only the first error is returned, and the folders that could be watched stay watched.
    if (!errors.empty()) return base::fail(errors.front());
    return {};
}

void FileWatch::unwatch(const fs::path& root) {
    std::lock_guard lock(state_->mutex);
    for (auto it = state_->folders.begin(); it != state_->folders.end();) {
        // With roots /a and /a/b, unwatching /a leaves /a/b and its folders watched for the other
        // root. The root must be spelled as it was in watch().
        std::erase(it->second.roots, root);
        if (it->second.roots.empty()) {
            (void)::inotify_rm_watch(state_->inotify, it->first);
            it = state_->folders.erase(it);
        } else {
            ++it;
        }
    }
    state_->roots.erase(root);
}

std::optional<FileChangeBatch> FileWatch::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    if (!state_->ready_changed.wait_for(lock, timeout, [&] { return !state_->ready.empty() || state_->stopping; }))
        return std::nullopt;
    // Woken by stop() with nothing queued. Batches queued before the stop are still handed out
    // first.
    if (state_->ready.empty()) return std::nullopt;
    FileChangeBatch batch = std::move(state_->ready.front());
    state_->ready.pop_front();
    return batch;
}

}  // namespace tallowin::platform
