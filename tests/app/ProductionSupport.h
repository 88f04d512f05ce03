#pragma once
// The production helpers driven through the main window.
#include "app/AppFixture.h"
#include "support/SimEvents.h"

namespace production {

// Polls as fast as the stand answers until it has sent `boards` passed tests.
inline bool PollUntilPassed(AppFixture& app, const TempDir& state, int boards, int seconds = 60)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (PassedBoards(state) < boards && std::chrono::steady_clock::now() < deadline)
        app.Ticks(1);
    app.Ticks(3);
    return PassedBoards(state) >= boards;
}

}  // namespace production
