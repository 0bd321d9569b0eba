/*
 * Packs one component into an image: the magic, the header length, a header of tagged records,
 * then the component bytes unchanged. The section table is itself a record, so it is finished
 * before the header is put together.
 */
#include "vortel-qv/component_image.hpp"

#include "vortel-qv/image.hpp"
#include "vortel-qv/refusal.hpp"

#include "base/sha256.hpp"

namespace qv {

namespace {

constexpr std::string_view kInterfaceVersion = "obrix:net@0.1.0";
constexpr char kComponentSection = 2;

// The tag is one raw byte and only the length is a varint.
void record(std::string& header, std::uint8_t tag, std::string_view body) {
    header.push_back(static_cast<char>(tag));
    append_varint(header, body.size());
    header += body;
}

} // namespace

std::vector<std::uint8_t> component_image(std::string_view world, std::span<const std::uint8_t> component,
                                          MemoryPlan memory) {
    const std::string_view bytes(reinterpret_cast<const char*>(component.data()), component.size());
    std::string table;
    append_varint(table, 1);
    table.push_back(kComponentSection);
    append_varint(table, 4);
    table += "main";
    table.push_back('\0'); // stored as it is
    table.push_back('\0'); // no flags
    // The length is written twice because a section stored as it is has the same size packed and
    // unpacked.
    append_varint(table, bytes.size());
    append_varint(table, bytes.size());
    // Covers the component bytes alone, not the header.
    const auto digest = base::sha256(bytes);
    table.append(reinterpret_cast<const char*>(digest.data()), digest.size());

    std::string header;
    record(header, 129, world);
    record(header, 130, kInterfaceVersion);
    record(header, 132, memory.canonical());
    record(header, 133, table);

    std::string image(kMagic.begin(), kMagic.end());
    // Taken after the last record, since a later one would not be counted.
    append_varint(image, header.size());
    image += header;
    image += bytes;
    return {image.begin(), image.end()};
}

} // namespace qv
