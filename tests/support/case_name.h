// Table-driven tests named by their cases: a case struct's `name` as the test's name
// (letters and digits; anything else becomes "_").
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace test {

struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    std::string n = info.param.name;
    for (char& ch : n)
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
  }
};

}  // namespace test
