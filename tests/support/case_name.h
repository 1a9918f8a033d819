// Names parameterised test cases after their `name` member.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace velto_test {

struct CaseName {
    template <class Param>
    std::string operator()(const testing::TestParamInfo<Param> &param_info) const {
        return param_info.param.name;
    }
};

}  // namespace velto_test
