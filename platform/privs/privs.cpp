// Privileges: the switch to an ordinary user and the drop of every capability.
//
// Capabilities and no-new-privileges belong to a thread, not to the process,
// and the drivers' receive threads already run when the drop is made (they
// own the capture handles). The main thread makes its own drop with libcap-ng
// and tells every other thread, by a signal, to make the same; a changed user
// reaches every thread through the C library's own set-id calls. At the end
// /proc is read for every thread: a drop that did not take is a failure.
#include "platform/privs/privs.h"

#include <cap-ng.h>
#include <dirent.h>
#include <linux/capability.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

std::string User;
bool Keep = false, Kept = false;
// CAP_DAC_READ_SEARCH and CAP_SYS_PTRACE, as bits of the first word of the sets.
constexpr uint32_t kKeepMask = 1u << CAP_DAC_READ_SEARCH | 1u << CAP_SYS_PTRACE;
std::atomic<uint32_t> KeepMask{0};

// What the other threads do in their signal handler.
enum Step : int {
    kLimits = 1,  // bounding and ambient sets emptied, no-new-privileges set
    kCaps = 2,    // effective, permitted and inheritable sets emptied
};
std::atomic<int> StepWanted{0};
std::atomic<int> StepsDone{0};

// Runs every step asked for so far: a signal that reaches a thread late (it
// blocked signals when it was sent) must still do the earlier ones.
void OnDropSignal(int)
{
    const int saved = errno;
    // Needs CAP_SETPCAP, which only root has; without it nothing is dropped
    // here, and no-new-privileges keeps exec from using the bounding set.
    const uint32_t keep = KeepMask.load();
    for (int cap = 0; cap < 64; ++cap)
        if (cap >= 32 || !(keep >> cap & 1)) prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    // The change of user, which reaches this thread next, would empty its
    // permitted set: what is kept must outlive it.
    if (keep != 0) prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0);
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    if (StepWanted.load() == kCaps) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        data[0].effective = data[0].permitted = keep;
        syscall(SYS_capset, &header, data);
    }
    StepsDone.fetch_add(1);
    errno = saved;
}

pid_t ThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

int DropSignal()
{
    return SIGRTMIN + 1;
}

// The value of key ("Name", "SigBlk" ...) in a thread's status file.
std::string StatusOf(const std::string& tid, const char* key)
{
    std::ifstream status("/proc/self/task/" + tid + "/status");
    const std::string head = std::string(key) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(head, 0) != 0) continue;
        const size_t v = line.find_first_not_of(" \t", head.size());
        return v == std::string::npos ? "" : line.substr(v);
    }
    return "";
}

// The thread blocks the drop signal: it would never run the step.
bool BlocksDropSignal(const std::string& tid)
{
    const unsigned long long blocked = std::strtoull(StatusOf(tid, "SigBlk").c_str(), nullptr, 16);
    return (blocked >> (DropSignal() - 1)) & 1;
}

// Runs step in every thread but this one and waits (at most 2 s) until each
// thread that takes signals has run it. A thread that blocks them for now (a
// thread just starting does) runs it once it takes them again, a sanitizer's
// own thread never; neither is waited for here. The check of /proc afterwards
// is what counts.
void EveryOtherThread(Step step)
{
    const int sig = DropSignal();
    // The handler stays: a signal still pending in a thread must find it.
    struct sigaction sa {};
    sa.sa_handler = OnDropSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    StepWanted.store(step);
    StepsDone.store(0);
    int sent = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        const pid_t self = ThreadId();
        while (const dirent* e = readdir(dir)) {
            const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
            if (tid <= 0 || tid == self) continue;
            const bool blocked = BlocksDropSignal(e->d_name);
            if (syscall(SYS_tgkill, getpid(), tid, sig) == 0 && !blocked) ++sent;
        }
        closedir(dir);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (StepsDone.load() < sent && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Every thread, from /proc: holds no capability but the kept ones (and those
// in its effective and permitted sets only), has no-new-privileges set and,
// when the user changed, runs as uid and gid (all four ids of each). False
// with the cause in why.
bool EveryThreadDropped(bool changed, uid_t uid, gid_t gid, std::string& why)
{
    DIR* dir = opendir("/proc/self/task");
    if (!dir) {
        why = std::string("cannot read /proc/self/task: ") + std::strerror(errno);
        return false;
    }
    bool ok = true;
    const std::string ids[] = {std::to_string(uid), std::to_string(gid)};
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        if (kPrivsSanitizerThreads && BlocksDropSignal(e->d_name)) continue;
        const std::string thread =
            std::string(e->d_name) + " (" + StatusOf(e->d_name, "Name") + ")";
        std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
        std::string line;
        while (ok && std::getline(status, line)) {
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            const std::string key = line.substr(0, colon);
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            if (key == "CapInh" || key == "CapPrm" || key == "CapEff" || key == "CapAmb") {
                const uint64_t want = key == "CapPrm" || key == "CapEff" ? KeepMask.load() : 0;
                if (std::strtoull(value.c_str(), nullptr, 16) != want) {
                    why = "thread " + thread + " still holds capabilities (" + key + " " + value +
                          ")";
                    ok = false;
                }
            } else if (key == "NoNewPrivs" && value != "1") {
                why = "thread " + thread + " lacks no-new-privileges";
                ok = false;
            } else if (changed && (key == "Uid" || key == "Gid")) {
                const std::string& want = ids[key == "Gid"];
                size_t at = 0;
                for (int i = 0; i < 4 && ok; ++i) {
                    const size_t start = value.find_first_not_of(" \t", at);
                    const size_t end = value.find_first_of(" \t", start);
                    if (start == std::string::npos ||
                        value.substr(start, end == std::string::npos ? end : end - start) != want) {
                        why = "thread " + thread + " runs with " + key + " " + value + ", not " +
                              want;
                        ok = false;
                    }
                    at = end;
                }
            }
        }
        if (!ok) break;
    }
    closedir(dir);
    return ok;
}

// A decimal id, nothing else.
bool ParseId(const char* text, unsigned long& out)
{
    if (!text || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoul(text, &end, 10);
    return *end == '\0' && errno == 0 && out < 0xFFFFFFFFul;
}

// The user to become: false with why when it cannot be told; change false
// when the user stays as it is.
bool Target(bool& change, uid_t& uid, gid_t& gid, std::string& name, std::string& why)
{
    change = false;
    uid = getuid();
    gid = getgid();
    const bool root = getuid() == 0 || geteuid() == 0;
    if (!User.empty()) {
        const passwd* pw = getpwnam(User.c_str());
        if (!pw) {
            why = "-Z " + User + ": no such user";
            return false;
        }
        if (!root && pw->pw_uid != getuid()) {
            why = "-Z " + User + ": only a process started as root can change its user";
            return false;
        }
        change = root;
        uid = pw->pw_uid;
        gid = pw->pw_gid;
        name = pw->pw_name;
        return true;
    }
    unsigned long sudoUid = 0, sudoGid = 0;
    if (getuid() != 0 || !ParseId(std::getenv("SUDO_UID"), sudoUid) || sudoUid == 0) return true;
    const passwd* pw = getpwuid(static_cast<uid_t>(sudoUid));
    if (!ParseId(std::getenv("SUDO_GID"), sudoGid)) {
        if (!pw) {
            why = "SUDO_UID " + std::to_string(sudoUid) + " has no group: SUDO_GID is not set";
            return false;
        }
        sudoGid = pw->pw_gid;
    }
    change = true;
    uid = static_cast<uid_t>(sudoUid);
    gid = static_cast<gid_t>(sudoGid);
    name = pw ? pw->pw_name : "";
    return true;
}

}  // namespace

void PrivsSetUser(const char* name)
{
    User = name ? name : "";
}

void PrivsKeepProcessReading(bool keep)
{
    Keep = keep;
}

bool PrivsProcessReading()
{
    return Kept;
}

void PrivsClear()
{
    User.clear();
    Keep = Kept = false;
    KeepMask.store(0);
}

int PrivsDrop(std::string& why, std::string& done)
{
    bool change = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    if (!Target(change, uid, gid, name, why)) return -1;

    Kept = false;
    capng_get_caps_process();
    const bool mayBound = capng_have_capability(CAPNG_EFFECTIVE, CAP_SETPCAP) != 0;
    // Only what the process holds can be kept: asked of a user without them, nothing is.
    const bool canKeep = Keep && capng_have_capability(CAPNG_PERMITTED, CAP_SYS_PTRACE) &&
                         capng_have_capability(CAPNG_PERMITTED, CAP_DAC_READ_SEARCH);
    KeepMask.store(canKeep ? kKeepMask : 0);
    EveryOtherThread(kLimits);
    capng_clear(CAPNG_SELECT_ALL);
    if (canKeep)
        capng_updatev(CAPNG_ADD,
                      static_cast<capng_type_t>(CAPNG_EFFECTIVE | CAPNG_PERMITTED |
                                                (mayBound ? CAPNG_BOUNDING_SET : 0)),
                      CAP_SYS_PTRACE, CAP_DAC_READ_SEARCH, -1);
    int rc;
    if (change) {
        // The user's groups when the user has a name; else none at all.
        const capng_flags_t groups = name.empty() ? CAPNG_DROP_SUPP_GRP : CAPNG_INIT_SUPP_GRP;
        rc = capng_change_id(
            static_cast<int>(uid), static_cast<int>(gid),
            static_cast<capng_flags_t>(groups | CAPNG_CLEAR_BOUNDING | CAPNG_CLEAR_AMBIENT));
    } else {
        rc = capng_apply(static_cast<capng_select_t>(CAPNG_SELECT_CAPS | CAPNG_SELECT_AMBIENT |
                                                     (mayBound ? CAPNG_SELECT_BOUNDS : 0)));
    }
    if (rc != 0) {
        why = change ? "cannot change to uid " + std::to_string(uid) + " (libcap-ng error " +
                           std::to_string(rc) + ")"
                     : "cannot give up capabilities (libcap-ng error " + std::to_string(rc) + ")";
        return -1;
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        why = std::string("cannot set no-new-privileges: ") + std::strerror(errno);
        return -1;
    }
    EveryOtherThread(kCaps);
    // A thread that took the signal late may still be on its way.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!EveryThreadDropped(change, uid, gid, why)) {
        if (std::chrono::steady_clock::now() >= until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = (name.empty() ? std::string("uid ") : "user " + name + " (uid ") + std::to_string(uid) +
           (name.empty() ? "" : ")") + ", gid " + std::to_string(gid) +
           (canKeep ? ", only CAP_SYS_PTRACE and CAP_DAC_READ_SEARCH" : ", no capabilities");
    Kept = canKeep;
    return 0;
}
