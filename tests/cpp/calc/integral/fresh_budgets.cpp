// Tests that call a stage directly skip the entry that resets the per-thread
// integration budgets, so each test starts as a top-level integration would.
#include <gtest/gtest.h>

#include "calc/integral/budgets.hpp"

namespace {

class FreshBudgets : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { zelk_calc::integral::reset_budgets(); }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshBudgets);
    return true;
}();

}  // namespace
