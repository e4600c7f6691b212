#pragma once

// The tests' tables of cases. A table is an array of plain records whose
// first member is `const char* name`; PL904_TEST_TABLE runs a parameterized
// suite once per record, with the record's name as the test's name and as
// its printed parameter (also in the test list that CTest reads):
//
//     struct UptimeCase { const char* name; std::string text; double seconds; };
//     class ParseUptime : public testing::TestWithParam<UptimeCase> {};
//     TEST_P(ParseUptime, TakesTheLeadingNumber) { ... GetParam() ... }
//     const UptimeCase kUptimeCases[] = {{"kernel_text", "12.5 3.0\n", 12.5}, ...};
//     PL904_TEST_TABLE(Table, ParseUptime, kUptimeCases);
//
// One table per record type in a file: the macro defines the record's
// printer beside it.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <type_traits>

namespace pl904_test {

// The record type of a table (an array).
template <typename Table>
using TableCase = std::remove_cv_t<std::remove_all_extents_t<Table>>;

// The test name of a case: its `name`.
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

}  // namespace pl904_test

#define PL904_TEST_TABLE(prefix, suite, table)                                                 \
    [[maybe_unused]] void PrintTo(const ::pl904_test::TableCase<decltype(table)>& c,            \
                                  ::std::ostream* os) {                                        \
        *os << c.name;                                                                         \
    }                                                                                          \
    INSTANTIATE_TEST_SUITE_P(prefix, suite, ::testing::ValuesIn(table), ::pl904_test::CaseName())
