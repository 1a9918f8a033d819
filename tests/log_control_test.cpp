// The host decides which of the library's lines it sees, and where they go.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "capture_stderr.h"
#include "velto.h"

namespace {

using velto_test::CaptureStderr;

// Runs a failing and a succeeding call and returns what reached stderr.
std::string lines_of_a_session() {
    // Must exist before the first call, since it collects all the lines the three calls write to
    // stderr.
    CaptureStderr capture;
    // This init fails and leaves the library uninitialised, so the next one can succeed. One run
    // thus offers two error lines and two ordinary ones to filter.
    velto_init("/nonexistent-espeak-data");
    velto_init(nullptr);
    velto_shutdown();
    return capture.text();
}

class LogControl : public ::testing::Test {
protected:
    // Level and callback stay set between tests, so both go back to their defaults here.
    void TearDown() override {
        velto_set_log_level(VELTO_LOG_ALL);
        velto_set_log_callback(nullptr, nullptr);
    }
};

TEST_F(LogControl, EachLevelLetsThroughItsLines) {
    velto_set_log_level(VELTO_LOG_ALL);
    EXPECT_EQ(lines_of_a_session(),
              "No espeak-ng data in /nonexistent-espeak-data\n"
              "[velto] ERROR: Failed to initialize espeak-ng (data path: /nonexistent-espeak-data)\n"
              "[velto] Initialized (espeak data: (default))\n"
              "[velto] Shut down\n");
    // The line about missing data counts as an error although it has no "ERROR:" mark; only the
    // two ordinary lines disappear.
    velto_set_log_level(VELTO_LOG_ERRORS);
    EXPECT_EQ(lines_of_a_session(),
              "No espeak-ng data in /nonexistent-espeak-data\n"
              "[velto] ERROR: Failed to initialize espeak-ng (data path: /nonexistent-espeak-data)\n");
    velto_set_log_level(VELTO_LOG_OFF);
    EXPECT_EQ(lines_of_a_session(), "");
    // The last error is kept whatever the level.
    EXPECT_EQ(velto_init("/nonexistent-espeak-data"), -1);
    // Init fails here with logging off, and its message can still be fetched.
    EXPECT_STREQ(velto_get_error(), "Failed to initialize espeak-ng (data path: /nonexistent-espeak-data)");
}

TEST_F(LogControl, LevelsOutsideTheRangeAreIgnored) {
    velto_set_log_level(VELTO_LOG_ERRORS);
    // The level was first set to ERRORS, which lies between OFF and ALL, so a value moved to the
    // nearest valid level would show up as well as one taken as it is.
    velto_set_log_level(3);
    velto_set_log_level(-1);
    EXPECT_EQ(velto_get_log_level(), VELTO_LOG_ERRORS);
}

TEST_F(LogControl, CallbackReceivesWholeLinesInsteadOfStderr) {
    std::vector<std::pair<int, std::string>> received;
    // A lambda without captures converts to the plain function pointer, so the vector has to
    // travel through user_data. The line is copied into a string during the call. The vector is
    // gone once the test body ends, before TearDown removes the callback, so nothing may log in
    // between.
    velto_set_log_callback(
        [](int level, const char *line, void *user_data) {
            static_cast<std::vector<std::pair<int, std::string>> *>(user_data)->emplace_back(level, line);
        },
        &received);
    EXPECT_EQ(lines_of_a_session(), "");
    // Each line arrives with the lowest level that lets it through: ERRORS for the two error
    // lines, ALL for the others. The newline is part of the line.
    const std::vector<std::pair<int, std::string>> expected = {
        {VELTO_LOG_ERRORS, "No espeak-ng data in /nonexistent-espeak-data\n"},
        {VELTO_LOG_ERRORS, "[velto] ERROR: Failed to initialize espeak-ng (data path: /nonexistent-espeak-data)\n"},
        {VELTO_LOG_ALL, "[velto] Initialized (espeak data: (default))\n"},
        {VELTO_LOG_ALL, "[velto] Shut down\n"},
    };
    EXPECT_EQ(received, expected);
}

}  // namespace
