/*
 * Writes two request bodies as compact JSON, key by key, so the order of the writer calls is the
 * order of the keys on the wire.
 */
#include "daemon/memory/service.hpp"

#include "base/json.hpp"

namespace tallowin::daemon {
namespace {

// An unset list writes nothing, while a set but empty one still writes its key with []. The two
// are different requests, so callers must not swap one for the other.
void strings(base::json::Writer& w, std::string_view key, const std::optional<std::vector<std::string>>& list) {
    if (!list) return;
    w.key(key).begin_array();
    for (const auto& s : *list) w.string(s);
    w.end_array();
}

} // namespace

std::string IngestTextRequest::to_json() const {
    base::json::Writer w;
    w.begin_object().key("text").string(text);
    if (name) w.key("name").string(*name);
    w.end_object();
    return w.take();
}

std::string KnowledgeSearchRequest::to_json() const {
    base::json::Writer w;
    w.begin_object().key("query").string(query);
    strings(w, "storeIds", store_ids);
    if (limit) w.key("limit").integer(*limit);
    if (offset) w.key("offset").unsigned_integer(*offset);
    strings(w, "kinds", kinds);
    strings(w, "languages", languages);
    if (source_ref_prefix) w.key("sourceRefPrefix").string(*source_ref_prefix);
    strings(w, "documentIds", document_ids);
    strings(w, "topicKeys", topic_keys);
    if (graph_enrich) w.key("graphEnrich").boolean(*graph_enrich);
    w.end_object();
    return w.take();
}

} // namespace tallowin::daemon
