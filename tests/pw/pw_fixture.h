// A headless window kit for one test: started in SetUp, ended in TearDown.
// Keys come from pwl_feedkeys; running out of keys fails the test at once
// instead of ending it as a normal exit would.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/pw/pw.h"
#include "tests/support/keys_ran_out.h"

class PwTest : public ::testing::Test {
protected:
    void SetUp() override { Start(KitKeysRanOut); }
    void TearDown() override { pw_quit(); }

public:
    static void Start(void (*exitfn)(void))
    {
        char a0[] = "pw_test";
        char a1[] = "--pw-headless";
        char* argv[] = {a0, a1, nullptr};
        ASSERT_EQ(pw_options(2, argv), 1);
        ASSERT_EQ(pw_init("pw_test", exitfn), 0);
    }

    static void Keys(const char* script) { ASSERT_EQ(pwl_feedkeys(script), 0); }

    // Screen line row as shown, UTF-8.
    static std::string Line(int row)
    {
        char buf[512];
        pwl_screen_text(row, buf, sizeof buf);
        return buf;
    }

    static bool ScreenHas(const std::string& text)
    {
        for (int r = 0; r < PW_ROWS; ++r) {
            if (Line(r).find(text) != std::string::npos) return true;
        }
        return false;
    }

    // The n characters of screen line row from column col, UTF-8.
    static std::string At(int row, int col, int n)
    {
        std::string line = Line(row), out;
        int column = 0;
        for (size_t i = 0; i < line.size(); ++i) {
            bool lead = (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
            if (lead && i > 0) ++column;
            if (column >= col + n) break;
            if (column >= col) out.push_back(line[i]);
        }
        return out;
    }
};
