// A test fixture of the spine's tests: the window kit started headless once
// for the whole test program, and for every test a folder of its own that the
// main configuration file name points into; both put back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "FUTIL/futil.h"
#include "platform/pw/pw.h"
#include "tests/support/keys_ran_out.h"

class ConfigDirTest : public ::testing::Test {
protected:
    // The program's name, also the prefix of the test folders.
    static void StartKit(const char* program)
    {
        static bool up = false;
        if (up) return;
        up = true;
        static char name[64];
        std::snprintf(name, sizeof name, "%s", program);
        static char headless[] = "--pw-headless";
        static char* argv[] = {name, headless, nullptr};
        pw_options(2, argv);
        ASSERT_EQ(pw_init(name, KitKeysRanOut), 0);
    }

    // A fresh folder; ConfigFile names KESTROVA.INI in it.
    void MakeDir(const char* program)
    {
        // Under /tmp whatever TMPDIR says: messages on the screens the tests
        // compare show the path. RemoveDir takes it away.
        std::string tmpl = std::string("/tmp/") + program + ".XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        std::snprintf(saved_, sizeof saved_, "%s", ConfigFile);
        std::snprintf(ConfigFile, sizeof ConfigFile, "%s", Path("KESTROVA.INI").c_str());
    }

    // ConfigFile as it was, and the folder gone.
    void RemoveDir()
    {
        std::snprintf(ConfigFile, sizeof ConfigFile, "%s", saved_);
        std::system(("rm -rf " + dir_).c_str());
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;

private:
    char saved_[255] = "";
};
