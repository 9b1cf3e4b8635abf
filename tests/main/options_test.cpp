// The program's command line: which configuration file is used, and the
// arguments that make it refuse to start.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FUTIL/futil.h"
#include "main/options.h"

namespace {

struct Case {
    const char* what;
    std::vector<std::string> args;
    int result;
    const char* config;
};

int ParseArgs(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return KestrovaOptions(static_cast<int>(args.size()), argv.data());
}

TEST(Options, ConfigFileChoice)
{
    // A KESTROVA.INI in the current directory keeps the default name, whatever
    // is installed on this machine.
    const auto dir = std::filesystem::temp_directory_path() / ("options-" + std::to_string(getpid()));
    std::filesystem::create_directory(dir);
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    std::fclose(std::fopen("KESTROVA.INI", "w"));
    const std::string long_name(255, 'x');
    const Case cases[] = {
        {"no arguments", {"kestrova"}, -1, "KESTROVA.INI"},
        {"one -f", {"kestrova", "-f", "my.ini"}, -1, "my.ini"},
        {"first -f counts", {"kestrova", "-f", "a.ini", "-f", "b.ini"}, -1, "a.ini"},
        {"upper-case F", {"kestrova", "-F", "a.ini"}, -1, "KESTROVA.INI"},
        {"joined name", {"kestrova", "-fa.ini"}, -1, "KESTROVA.INI"},
        {"kit options around", {"kestrova", "--pw-headless", "-f", "c.ini"}, -1, "c.ini"},
        {"-f last", {"kestrova", "-f"}, 1, "KESTROVA.INI"},
        {"name too long", {"kestrova", "-f", long_name}, 1, "KESTROVA.INI"},
        {"254 characters fit", {"kestrova", "-f", std::string(254, 'y')}, -1, nullptr},
    };
    for (const Case& c : cases) {
        std::strcpy(ConfigFile, "KESTROVA.INI");
        testing::internal::CaptureStderr();
        EXPECT_EQ(ParseArgs(c.args), c.result) << c.what;
        testing::internal::GetCapturedStderr();
        if (c.config) {
            EXPECT_STREQ(ConfigFile, c.config) << c.what;
        }
    }
    EXPECT_EQ(std::strlen(ConfigFile), 254u);
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
}

TEST(Options, HelpAndVersionEndAtOnce)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(ParseArgs({"kestrova", "--version"}), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("kestrova "), std::string::npos);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ParseArgs({"kestrova", "--help"}), 0);
    const std::string help = testing::internal::GetCapturedStdout();
    for (const char* word : {"-f CONFIG", "-i IFNAME", "-r FILE", "--pw-keys"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

}  // namespace
