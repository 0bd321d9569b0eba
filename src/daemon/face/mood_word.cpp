/*
 * Trims a copy of the word, then lowers only A to Z, so the bytes of multi-byte characters pass
 * through unchanged.
 */
#include "daemon/face/mood_word.hpp"

#include "base/text.hpp"

namespace tallowin::daemon::face {

std::string normalize_word(std::string_view word) {
    std::string out(base::trim(word));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace tallowin::daemon::face
