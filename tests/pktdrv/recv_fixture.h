// Shared by the tests of the packet drivers, the driver client and the receive
// path: a headless window kit, a configuration file of the test's own with log
// files in a temporary folder, the buffer manager, and the error lines logged.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FUTIL/futil.h"
#include "log/err.h"
#include "memory/ipbuf.h"
#include "platform/pktdrv/pktdrv.h"
#include "platform/pw/pw.h"

namespace recvtest {

inline std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(line);
    return out;
}

class RecvFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static bool up = false;
        if (up) return;
        up = true;
        static char name[] = "recv_test";
        static char headless[] = "--pw-headless";
        static char* argv[] = {name, headless, nullptr};
        pw_options(2, argv);
        ASSERT_EQ(pw_init(name, nullptr), 0);
    }

    // More configuration text (sections) for the test, and the buffer
    // manager's blocks.
    virtual std::string MoreConfig() const { return ""; }
    virtual int16_t Blocks() const { return 8; }

    void SetUp() override
    {
        char tmpl[] = "/tmp/recv_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::snprintf(saved_, sizeof saved_, "%s", ConfigFile);
        std::snprintf(ConfigFile, sizeof ConfigFile, "%s/KESTROVA.INI", dir_.c_str());
        WriteConfig(MoreConfig());
        ASSERT_EQ(ErrIni(), 0);
        ASSERT_EQ(IPBufInit(Blocks(), 65535), 0);
        PktDrvUnload();
        PktDrvClearCommandLine();
    }

    void TearDown() override
    {
        PktDrvUnload();
        PktDrvClearCommandLine();
        IPBufEnd();
        ErrEnd();
        std::snprintf(ConfigFile, sizeof ConfigFile, "%s", saved_);
        std::system(("rm -rf " + dir_).c_str());
    }

    void WriteConfig(const std::string& more)
    {
        std::ofstream(ConfigFile) << "[ERRORS]\nErrorFile = " << Path("err.log")
                                  << "\nDebugFile = " << Path("dbg.log")
                                  << "\nDebugLevel = 6\n"
                                  << more;
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Error lines of module 5 logged so far, "5: Class: text".
    std::vector<std::string> Errors() const { return Module5(Path("err.log")); }
    std::vector<std::string> Traces() const { return Module5(Path("dbg.log")); }

    static std::vector<std::string> Module5(const std::string& path)
    {
        std::vector<std::string> out;
        for (const std::string& l : ReadLines(path))
            if (l.rfind("5: ", 0) == 0) out.push_back(l);
        return out;
    }

    bool ErrorLogged(const std::string& line) const
    {
        for (const std::string& l : Errors())
            if (l == line) return true;
        return false;
    }

    std::string dir_;
    char saved_[255];
};

}  // namespace recvtest
