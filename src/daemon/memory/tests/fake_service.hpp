/*
 * Implements KnowledgeService over vectors guarded by one mutex. Each service call first goes
 * through enter, which notes its name and, in silent mode, sleeps for the time-out and returns an
 * error. After that the call applies its scripted failure, if it has one, and then works on the
 * stored data. Tests script the outcomes through the public fields and afterwards read what was
 * called.
 */
#pragma once
// A knowledge service in memory for the memory tests: stores and documents
// it keeps, failures scripted per call, and a silent mode in which every
// call waits out its time-out. Header-only: the test executable collects
// *_test.cpp files only.

#include "daemon/memory/service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace tallowin::daemon::test_support {

// The service methods lock the mutex themselves, but a test that touches a public field does not.
// silent and the two fail flags are also read without the lock, so change them while no call is
// running.
class FakeKnowledgeService : public KnowledgeService {
  public:
    struct Doc {
        KnowledgeDocument doc;
        std::string text;
        std::optional<std::string> preview; // none: the text itself
    };

    // Outcome of the next ingests, in order: true succeeds, false fails with HTTP 500.
    std::deque<bool> ingest_script;
    bool silent = false;           // every call waits out its time-out
    // A failing listing still appears in calls, because enter runs before the flag is checked.
    bool fail_list_documents = false;
    bool fail_list_stores = false;
    std::vector<KnowledgeStore> stores;
    // One answer for each search, taken from the front; once they are used up, a search succeeds
    // with no hits.
    std::vector<std::vector<KnowledgeSearchHit>> search_answers;

    // Calls as made, for assertions.
    std::vector<IngestTextRequest> ingested;
    // Holds each id that was asked for, even when no document had it.
    std::vector<std::string> deleted;
    std::vector<KnowledgeSearchRequest> searches;
    std::vector<CreateStoreRequest> created;
    std::vector<std::string> calls; // names, in order

    // Puts a document in place without a service call, so neither calls nor ingested shows it. The
    // returned reference points into a vector: set the preview or copy the id before the next
    // document is added or removed, since that can leave the reference dangling.
    Doc& add_document(std::string filename, std::string text, std::string status = "PROCESSED",
                      std::string created_at = {}) {
        std::lock_guard lock(mutex_);
        Doc d;
        d.doc = {fmt::format("00000000-0000-4000-8000-{:012}", ++next_id_), std::move(filename), std::move(status),
                 std::move(created_at)};
        d.text = std::move(text);
        docs_.push_back(std::move(d));
        return docs_.back();
    }
    // Returns a copy, so the caller can walk it without the lock.
    [[nodiscard]] std::vector<Doc> documents() const {
        std::lock_guard lock(mutex_);
        return docs_;
    }

    base::Result<std::vector<KnowledgeStore>> list_stores(Timeout t) override {
        if (auto e = enter("list_stores", t)) return std::unexpected(*e);
        if (fail_list_stores) return base::fail("HTTP error 503: down");
        std::lock_guard lock(mutex_);
        return stores;
    }
    // The new store also joins stores, so a later list_stores finds it. It is marked as owned by
    // the user.
    base::Result<KnowledgeStore> create_store(const CreateStoreRequest& request, Timeout t) override {
        if (auto e = enter("create_store", t)) return std::unexpected(*e);
        std::lock_guard lock(mutex_);
        created.push_back(request);
        KnowledgeStore store{fmt::format("11111111-0000-4000-8000-{:012}", ++next_id_), request.name, true};
        stores.push_back(store);
        return store;
    }
    // The store id is ignored here and in the other document calls: all stores share one set of
    // documents.
    base::Result<std::vector<KnowledgeDocument>> list_documents(const std::string&, Timeout t) override {
        if (auto e = enter("list_documents", t)) return std::unexpected(*e);
        if (fail_list_documents) return base::fail("HTTP error 500: listing broke");
        std::lock_guard lock(mutex_);
        std::vector<KnowledgeDocument> out;
        for (const auto& d : docs_) out.push_back(d.doc);
        return out;
    }
    // Without a preview of its own, a document answers with its full text. Tests that need a long
    // or cut preview must set one.
    base::Result<KnowledgeDocumentDetail> document_detail(const std::string&, const std::string& id,
                                                          Timeout t) override {
        if (auto e = enter("document_detail", t)) return std::unexpected(*e);
        std::lock_guard lock(mutex_);
        for (const auto& d : docs_)
            if (d.doc.id == id) return KnowledgeDocumentDetail{d.preview ? d.preview : std::optional(d.text)};
        return base::fail("HTTP error 404: no such document");
    }
    // Deleting an unknown id succeeds, so a test must look at deleted or documents() to see what
    // happened.
    base::Result<void> delete_document(const std::string&, const std::string& id, Timeout t) override {
        if (auto e = enter("delete_document", t)) return std::unexpected(*e);
        std::lock_guard lock(mutex_);
        deleted.push_back(id);
        std::erase_if(docs_, [&](const Doc& d) { return d.doc.id == id; });
        return {};
    }
    base::Result<KnowledgeDocument> ingest_text(const std::string&, const IngestTextRequest& request,
                                                Timeout t) override {
        if (auto e = enter("ingest_text", t)) return std::unexpected(*e);
        std::lock_guard lock(mutex_);
        // Recorded before the script is consulted, so a scripted failure counts as an attempt in
        // ingested although it stores no document. An empty script means success.
        ingested.push_back(request);
        if (!ingest_script.empty()) {
            const bool ok = ingest_script.front();
            ingest_script.pop_front();
            if (!ok) return base::fail("HTTP error 500: ingest broke");
        }
        Doc d;
        d.doc = {fmt::format("22222222-0000-4000-8000-{:012}", ++next_id_), request.name.value_or(""), "PROCESSED",
                 {}};
        d.text = request.text;
        // Names are not checked for duplicates: a second upload under the same name adds a second
        // document, as the healing and replacement tests need.
        docs_.push_back(d);
        return d.doc;
    }
    base::Result<std::vector<KnowledgeSearchHit>> search(const KnowledgeSearchRequest& request, Timeout t) override {
        if (auto e = enter("search", t)) return std::unexpected(*e);
        std::lock_guard lock(mutex_);
        searches.push_back(request);
        if (search_answers.empty()) return std::vector<KnowledgeSearchHit>{};
        auto answer = search_answers.front();
        search_answers.erase(search_answers.begin());
        return answer;
    }

    // Matches the method name exactly, such as "ingest_text", and includes calls that failed or
    // timed out.
    [[nodiscard]] std::size_t count(std::string_view call) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::ranges::count(calls, call));
    }

  private:
    // Records the call; a silent service waits out the time-out and says so.
    std::optional<base::Error> enter(std::string_view name, Timeout t) {
        {
            // The lock ends with this block. The caller takes the same non-recursive mutex after
            // enter returns, and a silent call must not hold it while it sleeps.
            std::lock_guard lock(mutex_);
            calls.emplace_back(name);
        }
        if (!silent) return std::nullopt;
        std::this_thread::sleep_for(t);
        return base::Error("the call timed out", std::string(kTimedOut));
    }

    mutable std::mutex mutex_;
    std::vector<Doc> docs_;
    // Shared by stores and documents, so a number is not used twice; the first group of an id
    // tells whether it was added by a test, created as a store or ingested.
    int next_id_ = 0;
};

} // namespace tallowin::daemon::test_support
