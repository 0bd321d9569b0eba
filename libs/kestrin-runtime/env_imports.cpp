#include "kestrin-runtime/linker.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace kestrin_runtime {

namespace {

// What may reach the user of a kestrin's last words: control characters
// become blanks and direction overrides go, so the text can't hide or reorder
// the sentence it ends.
bool is_bidi_control(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void append_clean(std::string& out, char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = U' ';
    if (is_bidi_control(c)) return;
    base::append_utf8(out, c);
}

std::string utf16_clean(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t i) { return char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            append_clean(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(unit(i + 1)) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            append_clean(out, 0xFFFD);
        } else {
            append_clean(out, u);
        }
    }
    return out;
}

constexpr std::uint64_t kAbortMessageBytes = 1024;

// The AssemblyScript string at `pointer`: its byte length sits in the four
// bytes before it; at most 1,024 bytes are read whatever that length says.
std::string abort_text(const HostState& state, double pointer) {
    if (std::isnan(pointer)) return {};
    const std::span<const std::uint8_t> mem = state.memory_bytes();
    const auto at = guest_index(pointer);
    if (!at || *at < 4 || *at > mem.size()) return {};
    std::uint32_t length = 0;
    std::memcpy(&length, mem.data() + *at - 4, 4);
    if constexpr (std::endian::native == std::endian::big) length = std::byteswap(length);
    const std::uint64_t n = std::min<std::uint64_t>(length, kAbortMessageBytes) & ~std::uint64_t(1);
    if (*at + n > mem.size()) return {};
    return utf16_clean(mem.subspan(std::size_t(*at), std::size_t(n)));
}

} // namespace

std::expected<double, std::string> env_abort(HostState& state, std::span<const double> args) {
    const double pointer = args.size() > 0 ? args[0] : 0;
    const std::uint32_t line = wrap_u32(args.size() > 2 ? args[2] : 0);
    const std::uint32_t column = wrap_u32(args.size() > 3 ? args[3] : 0);
    const std::string message = abort_text(state, pointer);
    std::string sentence = message.empty() ? fmt::format("it gave up at {}:{}", line, column)
                                           : fmt::format("it gave up at {}:{}: {}", line, column, message);
    state.abort_message = sentence;
    return std::unexpected(std::move(sentence));
}

std::expected<double, std::string> env_seed(HostState& state, std::span<const double>) {
    return state.clock->epoch_ms();
}

} // namespace kestrin_runtime
