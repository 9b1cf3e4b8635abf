// The headless backend: no terminal, the screen lives only in memory (and in
// snapshots) of the size --pw-size gives; keys come from a key script.
#include "platform/pw/pw_internal.h"

namespace {

class HeadlessBackend final : public PwBackend {
public:
    int Start() override { return 0; }
    void Stop() override {}
    void Present(const PwScreen&) override {}
    int InputFd() const override { return -1; }
    int ReadKey() override { return 0; }
    void Size(int* rows, int* cols) override
    {
        *rows = PwOpts().rows;
        *cols = PwOpts().cols;
    }
    void CrashRestore() override {}
};

}  // namespace

PwBackend* PwHeadlessBackend()
{
    static HeadlessBackend backend;
    return &backend;
}
