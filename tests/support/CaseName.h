#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

// The rows of a parameterised test's table name themselves: each row type
// has a `name` field, which names its case and is all gtest prints of it.
namespace kestrin::test {

template <class Row>
concept NamedRow = requires(const Row& row) {
    std::string_view(row.name);
};

// Names each case of a parameterised test after the name field of its row.
struct CaseName {
    template <NamedRow Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return std::string(row.param.name);
    }
};

// Prints a row as its name. Without it gtest prints a row as its raw bytes,
// padding and pointers included: ctest's names of the cases would change
// from build to build, and memory checkers flag the padding as reads of
// uninitialised memory. gtest finds it by argument-dependent lookup, so a
// file declares it where its rows are: `using kestrin::test::PrintTo;`.
template <class Row>
requires NamedRow<Row>
void PrintTo(const Row& row, std::ostream* pOut) {
    *pOut << row.name;
}

}  // namespace kestrin::test
