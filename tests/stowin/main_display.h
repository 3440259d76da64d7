// SPDX-License-Identifier: MIT
// The fixture of a test on the suite's own Xvfb: a connection of its own, no
// history before or after it, and the windows it made gone at its end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "harness.h"
#include "x_client.h"
#include "xvfb.h"

namespace harness {

class MainDisplay : public ::testing::Test {
public:
    std::unique_ptr<xclient> x;
    std::vector<xcb_window_t> windows; // destroyed at the end

    void SetUp() override {
        x = std::make_unique<xclient>(testx::xvfb_display());
        ASSERT_TRUE(x->ok());
        std::filesystem::remove(history_path);
    }

    void TearDown() override {
        for (xcb_window_t w : windows)
            x->destroy(w);
        x->sync();
        x.reset();
        std::filesystem::remove(history_path);
    }
};

} // namespace harness
