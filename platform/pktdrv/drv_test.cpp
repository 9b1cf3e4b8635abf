// The in-process test driver: its description comes from the test, frames are
// delivered in the caller's thread, and chosen calls are refused.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/pktdrv/driver.h"
#include "platform/pktdrv/pktdrv_test.h"

namespace {

// A driver for tests that takes its description from a setup, together with the free functions a
// test uses to steer it. Inject delivers a frame at once in the caller's thread, while Keep queues
// a copy and makes an eventfd readable until Poll has handed on the whole queue. The free
// functions find the driver through its vector, so one that has been replaced is no longer
// reached.
class TestDriver : public PktDriver {
public:
    TestDriver(int16_t intno, const PktDrvTestSetup& s) : PktDriver(intno, s.Name ? s.Name : "")
    {
        Version = s.Version;
        Class = s.Class;
        Type = s.Type;
        Number = s.Number;
        Functionality = s.Functionality;
        std::memcpy(Address, s.Address, sizeof Address);
    }

    ~TestDriver() override
    {
        if (Wake >= 0) close(Wake);
    }

    uint8_t Refusals[256] = {};
    int Inject(const uint8_t* frame, uint16_t len, uint64_t stampUs)
    {
        const int r = Deliver(frame, len, PktFrame{stampUs});
        EndBurst();  // each frame a burst of its own, queued before the caller goes on
        return r;
    }

    // Read by the main flow from now on: frames wait here until a poll.
    void Keep(const uint8_t* frame, uint16_t len)
    {
        // Made with the first kept frame, so PollFd gives -1 until then. Nonblocking, so the read
        // in Poll returns at once when the counter is already zero.
        if (Wake < 0) Wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        Kept.emplace_back(frame, frame + len);
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(Wake, &one, sizeof one);
    }
    int PollFd() const override { return Wake; }
    int Poll(int budget) override
    {
        int n = 0;
        while (n < budget && Next < Kept.size()) {
            const std::vector<uint8_t>& f = Kept[Next++];
            Deliver(f.data(), static_cast<uint32_t>(f.size()), PktFrame{}, false, true);
            ++n;
        }
        EndBurst();
        // The descriptor stays readable while frames are left: with five kept and a budget of 2,
        // two polls leave it set and the third clears it. One read takes the eventfd's whole sum,
        // however many frames were added.
        if (Next == Kept.size()) {
            uint64_t v;
            [[maybe_unused]] ssize_t r = read(Wake, &v, sizeof v);
        }
        return n;
    }

protected:
    uint8_t Refusal(uint8_t fn) override
    {
        // A refusal holds for one call: reading it clears it, so the next call of fn finds 0.
        uint8_t err = Refusals[fn];
        Refusals[fn] = 0;
        return err;
    }
    uint8_t Send(const uint8_t*, uint16_t) override { return 0; }
    uint8_t Terminate() override { return 0; }

private:
    int Wake = -1;
    std::vector<std::vector<uint8_t>> Kept;
    size_t Next = 0;
};

TestDriver* TestAt(int16_t intno)
{
    // Null for an empty vector and for a driver of another class.
    return dynamic_cast<TestDriver*>(PktDrvAt(intno));
}

}  // namespace

std::unique_ptr<PktDriver> PktDrvMakeTest(int16_t intno)
{
    return std::make_unique<TestDriver>(intno, PktDrvTestSetup{});
}

int PktDrvTestInstall(int16_t intno, const PktDrvTestSetup& setup)
{
    if (intno < PKTDRV_FIRST_INT || intno > PKTDRV_LAST_INT) return -1;
    // Without this mark the next PktDrvGetVect would load the configured drivers, which could
    // replace this one.
    PktDrvMarkLoaded();
    PktDrvPut(intno, std::make_unique<TestDriver>(intno, setup));
    return 0;
}

void PktDrvTestSetImage(int16_t intno, const uint8_t* image, int length)
{
    PktDrvMarkLoaded();
    PktDrvPutImage(intno, image, length);
}

void PktDrvTestRefuse(int16_t intno, uint8_t fn, uint8_t err)
{
    if (TestDriver* d = TestAt(intno)) d->Refusals[fn] = err;
}

int PktDrvTestCalls(int16_t intno, uint8_t fn)
{
    TestDriver* d = TestAt(intno);
    return d ? d->Calls[fn] : 0;
}

int PktDrvTestOpenHandles(int16_t intno)
{
    TestDriver* d = TestAt(intno);
    return d ? d->OpenHandles() : 0;
}

uint16_t PktDrvTestMode(int16_t intno)
{
    TestDriver* d = TestAt(intno);
    return d ? d->Mode() : 0;
}

int PktDrvTestDeliver(int16_t intno, const uint8_t* frame, uint16_t length, uint64_t stampUs)
{
    TestDriver* d = TestAt(intno);
    return d ? d->Inject(frame, length, stampUs) : -1;
}

int PktDrvTestKeep(int16_t intno, const uint8_t* frame, uint16_t length)
{
    TestDriver* d = TestAt(intno);
    if (!d) return -1;
    d->Keep(frame, length);
    return 0;
}
