// libFuzzer entry: any bytes as a program image; an image that reads has
// every section and its source map read too, and its digest taken again.
// Build and run: fuzz/README.md.

#include "vortel-qv/image.hpp"
#include "vortel-qv/srcmap.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
    const auto image = qv::ProgramImage::parse(bytes);
    if (!image) {
        if (image.error().message.empty()) std::abort();
        return 0;
    }
    if (image->header().digest() != image->header_digest()) std::abort();
    for (std::size_t i = 0; i < image->header().sections.size(); ++i) {
        const auto section = image->section_bytes(i);
        if (section && section->span().size() != image->header().sections[i].size) std::abort();
    }
    (void)image->source_map();
    return 0;
}
