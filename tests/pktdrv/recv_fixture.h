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
#include "tests/support/config_dir.h"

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

class RecvFixture : public ConfigDirTest {
protected:
    static void SetUpTestSuite() { StartKit("recv_test"); }

    // More configuration text (sections) for the test, and the buffer
    // manager's blocks.
    virtual std::string MoreConfig() const { return ""; }
    virtual int16_t Blocks() const { return 8; }

    void SetUp() override
    {
        MakeDir("recv_test");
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
        RemoveDir();
    }

    void WriteConfig(const std::string& more)
    {
        std::ofstream(ConfigFile) << "[ERRORS]\nErrorFile = " << Path("err.log")
                                  << "\nDebugFile = " << Path("dbg.log") << "\nDebugLevel = 6\n"
                                  << more;
    }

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
};

}  // namespace recvtest
