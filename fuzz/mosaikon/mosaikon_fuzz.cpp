// libFuzzer entry: any bytes through the ZELN reply reader, then everything
// a caller does with the document it gets back.
//   CC=clang CXX=clang++ cmake -B build/fuzz -G Ninja -DTALLOWIN_BUILD_FUZZ=ON \
//         -DTALLOWIN_BUILD_TESTS=OFF -DTALLOWIN_BUILD_BENCH=OFF
//   cmake --build build/fuzz --target mosaikon_fuzz
//   build/fuzz/fuzz/mosaikon/mosaikon_fuzz -rss_limit_mb=2048 -timeout=10

#include "mosaikon/measure.hpp"
#include "mosaikon/reply.hpp"
#include "mosaikon/views.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto reply = mosaikon::zeln::parse_reply(text);
    for (const auto& issue : reply.issues) (void)mosaikon::to_string(issue);
    auto canonical = reply.document.to_text();
    (void)mosaikon::zeln::parse_reply(canonical);
    auto measured = mosaikon::measure_document(reply.document);
    for (const auto& s : measured.sprites) (void)s.notes();
    for (const auto& a : measured.anims) (void)a.notes();
    for (const auto& s : reply.document.sprites) (void)mosaikon::numbered_text(s.grid, reply.document.palette);
    return 0;
}
