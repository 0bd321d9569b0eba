// libFuzzer entry: any bytes through the ZELN reader.
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DTALLOWIN_BUILD_FUZZ=ON -DTALLOWIN_BUILD_TESTS=OFF -DTALLOWIN_BUILD_BENCH=OFF
//   cmake --build build/fuzz --target mosaikon_fuzz && build/fuzz/fuzz/mosaikon/mosaikon_fuzz

#include "mosaikon/parse.hpp"
#include "mosaikon/parser.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<mosaikon::SourceLine> lines;
    std::uint32_t n = 0;
    while (!text.empty()) {
        auto nl = text.find('\n');
        lines.push_back({std::string(text.substr(0, nl)), ++n});
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    mosaikon::ParseContext ctx(std::move(lines), {});
    auto doc = mosaikon::parse::parse_document(ctx);
    for (const auto& issue : ctx.issues) (void)mosaikon::to_string(issue);
    return 0;
}
