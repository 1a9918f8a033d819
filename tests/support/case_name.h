// Names parameterised test cases after their `name` member: each character
// that cannot stand in a test name becomes '_', so a row may be named in
// words ("word of 150 bytes").
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace velto_test {

struct CaseName {
    template <class Param>
    std::string operator()(const testing::TestParamInfo<Param> &param_info) const {
        std::string name = param_info.param.name;
        for (char &c : name) {
            const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
            c = allowed ? c : '_';
        }
        return name;
    }
};

}  // namespace velto_test
