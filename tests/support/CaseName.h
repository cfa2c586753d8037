#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kestrin::test {

// Names each case of a parameterised test after the name field of its row.
struct CaseName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};

}  // namespace kestrin::test
