// SPDX-License-Identifier: MIT
// main() for the suite's gtest programs. gtest counts a skipped test as
// passed; here a run that skipped a test and failed none exits with
// SKIP_STATUS, which ctest (SKIP_RETURN_CODE) reports as skipped. A failure
// still fails the run, so a skip never hides one.
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    if (status == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0)
        return SKIP_STATUS;
    return status;
}
