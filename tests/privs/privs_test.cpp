// Privileges: the switch of user and the drop of every capability reach every
// thread, including one that was already running (as the receive threads are).
// Each case runs in a child process, which then holds nothing any more.
#include "platform/privs/privs.h"

#include <cap-ng.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

// "uid=U caps=C nnp=N" for every thread of this process, one line each.
std::string EveryThread()
{
    std::string out;
    DIR* dir = opendir("/proc/self/task");
    while (const dirent* e = dir ? readdir(dir) : nullptr) {
        if (e->d_name[0] == '.') continue;
        std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
        std::string line, uid, caps, nnp;
        bool runtime = false;
        while (std::getline(status, line)) {
            auto value = [&] {
                return line.substr(line.find_first_not_of(" \t", line.find(':') + 1));
            };
            if (line.rfind("Uid:", 0) == 0) uid = value().substr(0, value().find_first_of(" \t"));
            if (line.rfind("CapEff:", 0) == 0 || line.rfind("CapPrm:", 0) == 0)
                caps += value().find_first_not_of('0') == std::string::npos ? "" : line + ";";
            if (line.rfind("NoNewPrivs:", 0) == 0) nnp = value();
            if (line.rfind("SigBlk:", 0) == 0)
                runtime = kPrivsSanitizerThreads &&
                          (std::strtoull(value().c_str(), nullptr, 16) >> (SIGRTMIN + 1 - 1)) & 1;
        }
        if (runtime) continue;
        out += "uid=" + uid + " caps=" + (caps.empty() ? "0" : caps) + " nnp=" + nnp + "\n";
    }
    if (dir) closedir(dir);
    return out;
}

// Runs the drop in a child with a second thread waiting, as a receive thread
// does; gives back what the child saw (or the failure's text).
// withCaps: the child first becomes nobody holding only the two capture
// capabilities, as a program with file capabilities started by a user is.
// keep: the drop is to keep the two that read other users' processes
// ("kept" ends the lines when it says it did).
std::string DropInChild(const char* user, const char* sudoUid, const char* sudoGid,
                        bool withCaps = false, bool keep = false)
{
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (sudoUid)
            setenv("SUDO_UID", sudoUid, 1);
        else
            unsetenv("SUDO_UID");
        if (sudoGid)
            setenv("SUDO_GID", sudoGid, 1);
        else
            unsetenv("SUDO_GID");
        if (withCaps) {
            const passwd* pw = getpwnam("nobody");
            capng_clear(CAPNG_SELECT_BOTH);
            capng_updatev(CAPNG_ADD, static_cast<capng_type_t>(CAPNG_EFFECTIVE | CAPNG_PERMITTED),
                          CAP_NET_RAW, CAP_NET_ADMIN, -1);
            if (!pw || capng_change_id(static_cast<int>(pw->pw_uid), static_cast<int>(pw->pw_gid),
                                       CAPNG_DROP_SUPP_GRP) != 0)
                _exit(2);
        }
        std::mutex mu;
        std::condition_variable cv;
        bool stop = false, running = false;
        std::thread waiter([&] {
            std::unique_lock<std::mutex> lock(mu);
            running = true;
            cv.notify_all();
            cv.wait(lock, [&] { return stop; });
        });
        {
            // Running, as a receive thread is by the time of the drop.
            std::unique_lock<std::mutex> lock(mu);
            cv.wait(lock, [&] { return running; });
        }
        PrivsSetUser(user);
        PrivsKeepProcessReading(keep);
        std::string why, done, out;
        if (PrivsDrop(why, done) != 0) {
            out = "failed: " + why;
        } else {
            out = EveryThread();
            if (setuid(0) == 0 && getuid() == 0 && done.find("uid 0") == std::string::npos)
                out += "root regained\n";
            if (PrivsProcessReading()) out += "kept\n";
        }
        {
            std::lock_guard<std::mutex> lock(mu);
            stop = true;
        }
        cv.notify_all();
        waiter.join();
        ssize_t w = write(fds[1], out.data(), out.size());
        _exit(w == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return got;
}

TEST(Privs, EveryThreadGivesUpRootAndEveryCapability)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    const std::string n = std::to_string(nobody->pw_uid);
    const std::string asNobody = "uid=" + n + " caps=0 nnp=1\nuid=" + n + " caps=0 nnp=1\n";
    const struct {
        const char* user;
        const char* sudoUid;
        const char* sudoGid;
        std::string want;
    } cases[] = {
        {"nobody", nullptr, nullptr, asNobody},
        {"nobody", "0", "0", asNobody},  // -Z wins over sudo
        {nullptr, n.c_str(), n.c_str(), asNobody},
        {nullptr, n.c_str(), nullptr, asNobody},  // the group from the user's entry
        {nullptr, nullptr, nullptr, "uid=0 caps=0 nnp=1\nuid=0 caps=0 nnp=1\n"},
        {nullptr, "12x", nullptr, "uid=0 caps=0 nnp=1\nuid=0 caps=0 nnp=1\n"},
        {"kt-no-such-user", nullptr, nullptr, "failed: -Z kt-no-such-user: no such user"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DropInChild(c.user, c.sudoUid, c.sudoGid), c.want)
            << (c.user ? c.user : "-") << " " << (c.sudoUid ? c.sudoUid : "-");
    // Started by a user with the capture capabilities (file capabilities):
    // they go, the user stays; -Z to another user is refused.
    const std::string withCaps = DropInChild(nullptr, nullptr, nullptr, true);
    EXPECT_EQ(withCaps, asNobody);
    EXPECT_EQ(DropInChild("root", nullptr, nullptr, true),
              "failed: -Z root: only a process started as root can change its user");
}

// Asked to, the drop keeps CAP_DAC_READ_SEARCH (bit 2) and CAP_SYS_PTRACE
// (bit 19) in every thread, and nothing else; a process that never held
// them keeps nothing, and no error.
TEST(Privs, KeepsOnlyTheTwoThatReadOtherProcesses)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    const std::string n = std::to_string(nobody->pw_uid);
    const std::string two = "CapPrm:\t0000000000080004;CapEff:\t0000000000080004;";
    const std::string thread = " caps=" + two + " nnp=1\n";
    EXPECT_EQ(DropInChild("nobody", nullptr, nullptr, false, true),
              "uid=" + n + thread + "uid=" + n + thread + "kept\n");
    EXPECT_EQ(DropInChild(nullptr, nullptr, nullptr, false, true),
              "uid=0" + thread + "uid=0" + thread + "kept\n");
    const std::string none = "uid=" + n + " caps=0 nnp=1\n";
    EXPECT_EQ(DropInChild(nullptr, nullptr, nullptr, true, true), none + none);
}

}  // namespace
