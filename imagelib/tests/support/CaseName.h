#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vexlo::test {

// Names each case of a table after its row's name field.
struct CaseName {
    template <typename Row>
    std::string operator()(const testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};

}  // namespace vexlo::test
