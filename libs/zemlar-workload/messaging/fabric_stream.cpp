/*
 * Gives a back end that only buffers a streamed answer: fetch_stream fetches the whole response,
 * passes an error on unchanged, and otherwise queues the body as one chunk on a closed channel.
 */
#include "zemlar-workload/fabric.hpp"

#include "base/channel.hpp"

#include <limits>

namespace zemlar_workload {

std::expected<StreamedAnswer, FabricError> FabricBackEnd::fetch_stream(const FabricTarget& target,
                                                                       const HttpRequest& request) {
    auto whole = fetch(target, request);
    if (!whole) return std::unexpected(std::move(whole).error());
    return fabric::stream_whole_body(std::move(*whole));
}

namespace fabric {

StreamedAnswer stream_whole_body(HttpResponse response) {
    auto body = std::make_shared<base::Channel<FabricChunk>>(std::numeric_limits<size_t>::max());
    // An empty body sends no chunk, so its reader meets the end at once.
    if (!response.body.empty()) (void)body->try_send(FabricChunk(std::move(response.body)));
    body->close();
    return {.status = response.status, .headers = std::move(response.headers), .body = std::move(body)};
}

} // namespace fabric
} // namespace zemlar_workload
