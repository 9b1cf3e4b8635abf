// The headless window kit for the utility module tests: warning boxes are
// read off the screen.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/pw/pw_fixture.h"

namespace dpu_test {

inline std::vector<std::string>& Warnings()
{
    static std::vector<std::string> warnings;
    return warnings;
}

// The text of the warning box on the screen. Its rows are the text broken
// between words (joined again with a blank) or after a '/' of a path longer
// than a row (joined as they are).
inline std::string WarningBoxText()
{
    const std::string left = "\u2502 ", right = " \u2502";
    std::string text;
    bool inBox = false;
    for (int r = 0; r < PW_ROWS; ++r) {
        char buf[512];
        pwl_screen_text(r, buf, sizeof buf);
        std::string line = buf;
        if (!inBox) {
            inBox = line.find("\u2550 Warning \u2550") != std::string::npos;
            continue;
        }
        size_t a = line.find(left), b = line.rfind(right);
        if (a == std::string::npos || b == std::string::npos || b < a + left.size()) break;
        std::string row = line.substr(a + left.size(), b - a - left.size());
        row.erase(row.find_last_not_of(' ') + 1);
        if (!text.empty() && text.back() != '/') text += ' ';
        text += row;
    }
    return text;
}

// The kit's wait function while a warning box waits for its key: note the
// text and end the box (a non-zero result counts as input).
inline int16_t NoteWarning()
{
    Warnings().push_back(WarningBoxText());
    return 1;
}

// A test with the headless kit and a folder of its own.
class KitTest : public PwTest {
protected:
    void SetUp() override
    {
        PwTest::SetUp();
        dir_ = std::filesystem::temp_directory_path() /
               ("dpu_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        Warnings().clear();
        // Warning boxes end through the wait function; the long wait keeps
        // the key script from running out meanwhile.
        Keys("wait:3600000");
        pwl_kbwait(NoteWarning);
    }
    void TearDown() override
    {
        pwl_kbwait(nullptr);
        PwTest::TearDown();
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path dir_;
};

}  // namespace dpu_test
