// The headless backend: no terminal, the screen lives only in memory (and in
// snapshots) of the size --pw-size gives; keys come from a key script.
#include "platform/pw/pw_internal.h"

namespace {

class HeadlessBackend final : public PwBackend {
public:
    int Start() override
    {
        rows_ = PwOpts().rows;
        cols_ = PwOpts().cols;
        return 0;
    }
    void Stop() override {}
    void Present(const PwScreen&) override {}
    int InputFd() const override { return -1; }
    int ReadKey() override { return 0; }
    void Size(int* rows, int* cols) override
    {
        *rows = rows_;
        *cols = cols_;
    }
    void Resize(int rows, int cols)
    {
        rows_ = rows;
        cols_ = cols;
    }

private:
    int rows_ = PW_ROWS, cols_ = PW_COLS;
    void CrashRestore() override {}
};

HeadlessBackend g_headless;

}  // namespace

PwBackend* PwHeadlessBackend()
{
    return &g_headless;
}

void PwHeadlessResize(int rows, int cols)
{
    g_headless.Resize(rows, cols);
}
