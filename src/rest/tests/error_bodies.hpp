#pragma once
// Failed replies of every kind a service sends, each with the words a user
// must read from it, for every family's error sentences.

#include "testing/http_server.hpp"

#include <string>
#include <vector>

namespace rest_test {

struct ErrorBody {
    std::string name;
    testing_support::Response response;
    std::string shown; // what the sentence holds: "HTTP 503: the index is rebuilding"
};

// A JSON error of about `bytes` bytes whose message comes before a long trace.
inline std::string traced_json(std::size_t bytes) {
    std::string body = R"({"message": "the index is rebuilding, try in a minute", "trace": ")";
    while (body.size() + 2 < bytes) body += "at com.example.Index.rebuild(Index.java:42) ";
    return body + "\"}";
}

inline std::vector<ErrorBody> error_bodies() {
    using testing_support::Response;
    const std::string rebuilding = "the index is rebuilding, try in a minute";
    return {
        {"json 1 KB", Response::json(500, traced_json(1'024)), "HTTP 500: " + rebuilding},
        {"json 100 KB", Response::json(503, traced_json(100'000)), "HTTP 503: " + rebuilding},
        {"json 5 MB", Response::json(500, traced_json(5'000'000)), "HTTP 500: " + rebuilding},
        {"html with a title",
         Response::text(502,
                        "<html><head><title>502 Bad Gateway</title></head><body><center><h1>502 Bad "
                        "Gateway</h1></center><hr><center>nginx</center></body></html>",
                        "text/html"),
         "HTTP 502: 502 Bad Gateway"},
        {"plain text", Response::text(500, "upstream went away\n\tat frame 1\n\tat frame 2\n"),
         "HTTP 500: upstream went away"},
        {"empty", Response::text(400, ""), "HTTP 400"},
        {"latin-1", Response::text(500, "caf\xE9 ferm\xE9", "text/plain; charset=ISO-8859-1"), "HTTP 500: café fermé"},
    };
}

// Whether a sentence shows only the message: no JSON, markup or trace.
inline bool shows_only_the_message(const std::string& sentence) {
    for (const char* raw : {"{", "<", "trace", "com.example", "frame 1", "\xEF\xBF\xBD"})
        if (sentence.find(raw) != std::string::npos) return false;
    return true;
}

} // namespace rest_test
