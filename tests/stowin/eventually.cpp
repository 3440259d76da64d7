// SPDX-License-Identifier: MIT
#include "eventually.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace harness {

bool eventually(const std::function<bool()> &done, double seconds) {
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::duration_cast<clock::duration>(
                                        std::chrono::duration<double>(seconds));
    // Quick to see a state that comes at once, and easy on the machine
    // when it takes long.
    auto pause = std::chrono::milliseconds(1);
    while (!done()) {
        if (clock::now() > end)
            return done();
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace harness
