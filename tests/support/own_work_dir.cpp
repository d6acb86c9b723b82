// Every unit-test program runs in a fresh directory of its own, removed at its end: code under
// test that writes by relative name (the event log, the state file, the reports) never leaves a
// file in the folder the program was started from, such as the source tree.
#include <gtest/gtest.h>

#include <memory>

#include "scratch.h"

namespace {

class OwnWorkDir : public ::testing::Environment {
  public:
    void SetUp() override { dir_ = std::make_unique<hv::test::ScopedWorkDir>("unit"); }
    void TearDown() override { dir_.reset(); }

  private:
    std::unique_ptr<hv::test::ScopedWorkDir> dir_;
};

// Registered before main runs; GoogleTest owns the environment.
::testing::Environment* const own_work_dir = ::testing::AddGlobalTestEnvironment(new OwnWorkDir);

}  // namespace
