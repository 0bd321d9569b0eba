#pragma once
// Reading a forge reply text in the records' tests: the record, or the
// reader's sentence.

#include "hub/kilnor_repos/records.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kilnor_records_test {

template <class T>
std::optional<T> forge_read(const std::string& text, std::string* why = nullptr) {
    auto read = tallowin::hub::kilnor_repos::read_forge_record<T>(text);
    if (!read) {
        if (why) *why = read.error().message;
        return std::nullopt;
    }
    EXPECT_TRUE(*read) << text << " read as null";
    return *read ? std::optional<T>(**read) : std::nullopt;
}

// The text is refused with a sentence that holds `words`.
template <class T>
void expect_refused(const std::string& text, const std::string& words = {}) {
    std::string why;
    EXPECT_FALSE(forge_read<T>(text, &why)) << text;
    EXPECT_NE(why.find(words), std::string::npos) << text << " → " << why;
}

} // namespace kilnor_records_test
