// Memory buffer manager: piece arithmetic, merging, refused pointers, the
// consistency check and set-up from the configuration file.
#include "memory/ipbuf.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FUTIL/futil.h"
#include "log/err.h"
#include "platform/pw/pw.h"
#include "tests/support/config_dir.h"

namespace {

// The header lies BUF_HDRSIZE bytes in front of the address IPBufGet returned. The result is a
// copy, so it shows the state at the time of the call and has to be read again after the next
// request or release.
_BUFHDR HeaderOf(const void* p)
{
    _BUFHDR h;
    std::memcpy(&h, static_cast<const uint8_t*>(p) - BUF_HDRSIZE, sizeof h);
    return h;
}

// Copies the two bytes instead of casting the pointer, so the address needs no alignment.
uint16_t WordAt(const void* p)
{
    uint16_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The manager is one per process and refuses a second set-up. Ending it here also covers tests
// that stop at a failed ASSERT; otherwise the next test's IPBufInit would return BUF_ALREADYUP.
class IPBufTest : public ::testing::Test {
protected:
    void TearDown() override { IPBufEnd(); }
};

// One 14-byte header per block is the whole cost at the start: 1000 - 14 = 986 bytes free in each
// of three blocks, and 0x8000 - 14 = 32754.
TEST_F(IPBufTest, SetUpGivesOneFreePiecePerBlock)
{
    ASSERT_EQ(IPBufInit(3, 1000), 0);
    EXPECT_EQ(FreeMem(), 3u * 986u);
    EXPECT_EQ(IPBMCheck(), 0);
    EXPECT_EQ(IPBufInit(1, 1000), BUF_ALREADYUP);
    IPBufEnd();
    EXPECT_EQ(FreeMem(), 0u);
    EXPECT_EQ(IPBufInit(1, 0x8000), 0);
    EXPECT_EQ(FreeMem(), 32754u);
}

TEST_F(IPBufTest, NotSetUp)
{
    EXPECT_EQ(IPBufGet(10), nullptr);
    EXPECT_EQ(FreeMem(), 0u);
    EXPECT_EQ(IPBMCheck(), 0);
    int x = 0;
    EXPECT_EQ(IPBufFree1(&x), BUF_BADPOINTER);
    EXPECT_EQ(IPBufInit(0, 1000), BUF_NOMEMORY);
    EXPECT_EQ(IPBufInit(-1, 1000), BUF_NOMEMORY);
    // 13 bytes cannot hold the header. 14 hold it exactly, so that set-up succeeds with nothing
    // free, and even a request for 0 bytes fails because a piece costs 16 bytes besides its data.
    EXPECT_EQ(IPBufInit(1, 13), BUF_NOMEMORY);
    EXPECT_EQ(IPBufInit(1, 14), 0);
    EXPECT_EQ(FreeMem(), 0u);
    EXPECT_EQ(IPBufGet(0), nullptr);
    EXPECT_EQ(IPBMCheck(), 0);
}

// The heap runs out part-way through the blocks: everything taken is given
// back and the manager can be set up again. Run in a child whose address
// space is limited; the sanitizers reserve too much address space for that.
[[noreturn, maybe_unused]] void SetUpWithLittleAddressSpace()
{
    // 512 MiB of address space. Lowering the hard limit as well cannot be undone by an ordinary
    // process, another reason to do it in a child.
    rlimit limit{512L << 20, 512L << 20};
    setrlimit(RLIMIT_AS, &limit);
    // 32767 blocks of 65535 bytes are 2147385345 bytes, about four times the limit, so some blocks
    // are obtained before the heap gives out.
    int16_t r = IPBufInit(32767, 65535);
    bool reset = FreeMem() == 0 && IPBufGet(2) == nullptr;
    bool again = IPBufInit(2, 1000) == 0 && FreeMem() == 2 * 986u;
    // The exit code carries the verdict, since a failed expectation inside the child would not be
    // counted in the parent.
    std::exit(r == BUF_NOMEMORY && reset && again ? 0 : 1);
}

TEST(IPBufHeap, ExhaustedHeapGivesMinus3AndGivesBlocksBack)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address space limits do not work under the sanitizers";
#else
    // In this style the child starts the test program afresh and runs just this test, instead of
    // going on from a fork of the present process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(SetUpWithLittleAddressSpace(), ::testing::ExitedWithCode(0), "");
#endif
}

// 5 bytes become 6, then come the 2-byte guard and the 14-byte header of the next piece, so the
// next data starts at 6 + 2 + 14 = 22. Links are offsets from the block's first data byte: the
// first piece is 0, the rest is 22.
TEST_F(IPBufTest, OddLengthIsRoundedUpAndGuarded)
{
    ASSERT_EQ(IPBufInit(1, 0x8000), 0);
    auto* p = static_cast<uint8_t*>(IPBufGet(5));
    ASSERT_NE(p, nullptr);
    _BUFHDR h = HeaderOf(p);
    EXPECT_EQ(h.Size, 6);
    EXPECT_EQ(h.Status, BUF_INUSE);
    EXPECT_EQ(h.Block, 0);
    EXPECT_EQ(h.pPrev, BUF_NONE);
    EXPECT_EQ(h.pNext, 22u);
    EXPECT_EQ(WordAt(p + 6), BUF_GUARD);
    EXPECT_EQ(FreeMem(), 32754u - 22u);
    _BUFHDR rest = HeaderOf(p + 22);
    EXPECT_EQ(rest.Size, 32754 - 22);
    EXPECT_EQ(rest.pPrev, 0u);
    EXPECT_EQ(rest.pNext, BUF_NONE);
    EXPECT_EQ(rest.Status, BUF_FREE);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 2, 0u);
    EXPECT_EQ(IPBMCheck(), 0);
    EXPECT_EQ(IPBufFree1(p), 0);
    EXPECT_EQ(FreeMem(), 32754u);
}

// The largest request is the block less 30 bytes, rounded down to even: 32768 - 30 = 32738, and
// 65535 - 30 = 65505, which leaves 65504. The sizes near 65535 guard against 16-bit overflow:
// 65519 rounds up to 65520, and 16 more make 65536, which would wrap to 0.
TEST_F(IPBufTest, LargestRequests)
{
    struct {
        uint16_t block;
        uint16_t len;
        bool met;
    } cases[] = {
        {0x8000, 32738, true}, {0x8000, 32739, false}, {0x8000, 32740, false},
        {0x8000, 0, true},     {65535, 65504, true},   {65535, 65505, false},
        {65535, 65518, false}, {65535, 65519, false},  {65535, 65535, false},
        {30, 0, true},         {30, 1, false},         {29, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "block " << c.block << " len " << c.len);
        ASSERT_EQ(IPBufInit(1, c.block), 0);
        void* p = IPBufGet(c.len);
        EXPECT_EQ(p != nullptr, c.met);
        EXPECT_EQ(IPBMCheck(), 0);
        if (p != nullptr) {
            // 14 bytes for the first header, 16 for guard and next header, and the length rounded
            // up to even. For block 65535 and length 65504 one byte remains free.
            EXPECT_EQ(FreeMem(), static_cast<uint32_t>(c.block - 30 - ((c.len + 1) & ~1)));
            EXPECT_EQ(IPBufFree1(p), 0);
        }
        EXPECT_EQ(FreeMem(), static_cast<uint32_t>(c.block - 14));
        IPBufEnd();
    }
}

// Runs through all 24 orders of release, so each piece is freed with its neighbours in use, with
// one of them free and with both free.
TEST_F(IPBufTest, FreeingInEveryOrderMergesBackToOnePiece)
{
    constexpr uint16_t kBlock = 2000;
    const std::array<uint16_t, 4> lens = {10, 101, 64, 300};
    // Must start sorted: next_permutation goes upwards from here and returns false after the last
    // order, so another start would skip some.
    std::array<int, 4> order = {0, 1, 2, 3};
    do {
        ASSERT_EQ(IPBufInit(1, kBlock), 0);
        std::array<void*, 4> p{};
        for (size_t i = 0; i < lens.size(); ++i) {
            p[i] = IPBufGet(lens[i]);
            ASSERT_NE(p[i], nullptr);
            // Fills the length that was asked for. The check that follows then shows that a caller
            // using its whole piece touches no header or guard.
            std::memset(p[i], 0xEE, lens[i]);
            ASSERT_EQ(IPBMCheck(), 0);
        }
        uint32_t free_before = FreeMem();
        for (int i : order) {
            SCOPED_TRACE(testing::Message() << "order " << order[0] << order[1] << order[2]
                                            << order[3] << " freeing " << i);
            ASSERT_EQ(IPBufFree1(p[i]), 0);
            EXPECT_EQ(IPBMCheck(), 0);
            // The gain differs with the neighbours, since a merge also gives a header back. That
            // is why the test asks for growth and not for an exact amount.
            EXPECT_GT(FreeMem(), free_before);
            free_before = FreeMem();
        }
        EXPECT_EQ(FreeMem(), kBlock - 14u);
        // MaxFree is back too: the largest request is met again.
        void* all = IPBufGet(kBlock - 30);
        EXPECT_NE(all, nullptr);
        EXPECT_EQ(IPBufFree2(all), 0);
        IPBufEnd();
    } while (std::next_permutation(order.begin(), order.end()));
}

// A refusal must leave both the free total and the chain as they were, which is checked after each
// pointer.
TEST_F(IPBufTest, RefusedPointersChangeNothing)
{
    ASSERT_EQ(IPBufInit(1, 1000), 0);
    auto* a = static_cast<uint8_t*>(IPBufGet(20));
    auto* b = static_cast<uint8_t*>(IPBufGet(20));
    auto* c = static_cast<uint8_t*>(IPBufGet(20));
    ASSERT_TRUE(a && b && c);
    int local = 0;
    uint32_t free_before = FreeMem();
    // Each piece takes 20 + 16 = 36 bytes, so b is a + 36 and c is a + 72. The list holds
    // addresses inside a piece, the headers of a and b, the free rest at c + 36, and a + 1000,
    // which is beyond the block's end at a + 986.
    void* bad[] = {nullptr, &local, a + 2, a - 1, a - 14, b - 14, c + 36, a + 1000};
    for (void* p : bad) {
        SCOPED_TRACE(testing::Message() << "offset " << (static_cast<uint8_t*>(p) - a));
        EXPECT_EQ(IPBufFree1(p), BUF_BADPOINTER);
        EXPECT_EQ(FreeMem(), free_before);
        EXPECT_EQ(IPBMCheck(), 0);
    }
}

TEST_F(IPBufTest, SecondReleaseIsRefused)
{
    ASSERT_EQ(IPBufInit(1, 1000), 0);
    void* a = IPBufGet(20);
    void* b = IPBufGet(20);
    void* c = IPBufGet(20);
    ASSERT_TRUE(a && b && c);
    // b is free in place (both neighbours in use).
    EXPECT_EQ(IPBufFree1(b), 0);
    uint32_t free_after = FreeMem();
    EXPECT_EQ(IPBufFree1(b), BUF_BADPOINTER);
    EXPECT_EQ(IPBufFree2(b), BUF_BADPOINTER);
    EXPECT_EQ(FreeMem(), free_after);
    EXPECT_EQ(IPBMCheck(), 0);
    // c merges into its free predecessor b: its old header is gone from the
    // chain, so a second release of c is refused as well.
    EXPECT_EQ(IPBufFree1(c), 0);
    free_after = FreeMem();
    EXPECT_EQ(IPBufFree1(c), BUF_BADPOINTER);
    EXPECT_EQ(FreeMem(), free_after);
    EXPECT_EQ(IPBMCheck(), 0);
    EXPECT_EQ(IPBufFree1(a), 0);
    // The full 986 bytes, no more: none of the refused releases was counted.
    EXPECT_EQ(FreeMem(), 986u);
}

// 7 bytes are rounded up to 8, so p[8] is the first byte of the guard. Once 0x55 is put back the
// guard is whole again and the release succeeds, which shows that the refusal had left the piece
// in use.
TEST_F(IPBufTest, OverwrittenGuardKeepsPieceInUse)
{
    ASSERT_EQ(IPBufInit(1, 1000), 0);
    auto* p = static_cast<uint8_t*>(IPBufGet(7));
    ASSERT_NE(p, nullptr);
    p[8] = 0;  // one byte past the rounded-up area
    EXPECT_EQ(IPBMCheck(), BUF_BADPIECE);
    uint32_t free_before = FreeMem();
    EXPECT_EQ(IPBufFree1(p), BUF_BADPOINTER);
    EXPECT_EQ(FreeMem(), free_before);
    p[8] = 0x55;
    EXPECT_EQ(IPBMCheck(), 0);
    EXPECT_EQ(IPBufFree1(p), 0);
}

// The offsets in the block are 0 for a, 116 for b (100 + 16) and 232 for the free rest. Each case
// spoils one field of b's header, so a back link other than 0 or a forward link other than 232 is
// wrong.
TEST_F(IPBufTest, CheckFindsDamagedChains)
{
    ASSERT_EQ(IPBufInit(2, 1000), 0);
    auto* a = static_cast<uint8_t*>(IPBufGet(100));
    auto* b = static_cast<uint8_t*>(IPBufGet(100));
    ASSERT_TRUE(a && b);
    uint8_t* hb = b - BUF_HDRSIZE;
    std::array<uint8_t, BUF_HDRSIZE> saved;
    std::memcpy(saved.data(), hb, saved.size());

    struct {
        const char* what;
        size_t field;
        uint32_t value;
        size_t width;
        int16_t result;
    } cases[] = {
        {"status neither free nor in use", offsetof(_BUFHDR, Status), 0x1234, 2, BUF_BADPIECE},
        {"back link wrong", offsetof(_BUFHDR, pPrev), 8, 4, BUF_BADLINKS},
        {"forward link backwards", offsetof(_BUFHDR, pNext), 0, 4, BUF_BADLINKS},
        {"forward link outside the block", offsetof(_BUFHDR, pNext), 990, 4, BUF_BADLINKS},
        {"forward link far outside", offsetof(_BUFHDR, pNext), 0x7FFFFFFF, 4, BUF_BADLINKS},
        {"size too small", offsetof(_BUFHDR, Size), 98, 2, BUF_BADPIECE},
        {"size beyond the block", offsetof(_BUFHDR, Size), 65000, 2, BUF_BADPIECE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Copies the low bytes of the 32-bit value into a field that may be 2 bytes wide, which
        // relies on a little-endian machine.
        std::memcpy(hb + c.field, &c.value, c.width);
        EXPECT_EQ(IPBMCheck(), c.result);
        EXPECT_EQ(IPBufFree1(b), BUF_BADPOINTER);
        // The total is not compared, as it has no right value here; the call has to return in
        // spite of the damaged chain.
        FreeMem();
        std::memcpy(hb, saved.data(), saved.size());
        // Confirms that the header is restored, so the next case starts from an intact chain.
        EXPECT_EQ(IPBMCheck(), 0);
    }
    // A free piece whose size is wrong: the pieces no longer add up.
    ASSERT_EQ(IPBufFree1(a), 0);
    uint8_t* ha = a - BUF_HDRSIZE;
    uint16_t size;
    std::memcpy(&size, ha + offsetof(_BUFHDR, Size), 2);
    // b is still in use, so a stays a piece of its own, with 102 bytes: its 100 and the former
    // guard. With 104 its size no longer matches the distance to b.
    uint16_t wrong = size + 2;
    std::memcpy(ha + offsetof(_BUFHDR, Size), &wrong, 2);
    EXPECT_EQ(IPBMCheck(), BUF_BADSIZES);
    std::memcpy(ha + offsetof(_BUFHDR, Size), &size, 2);
    EXPECT_EQ(IPBMCheck(), 0);
}

// A block of 200 has 186 bytes free and a piece of 150 takes 166, leaving 20. The request for 10
// needs 26 and so passes over blocks 0 and 1.
TEST_F(IPBufTest, FirstFitAcrossBlocks)
{
    ASSERT_EQ(IPBufInit(3, 200), 0);
    // Block 0 holds one 150-byte piece; the next goes to block 1.
    void* a = IPBufGet(150);
    void* b = IPBufGet(150);
    void* small = IPBufGet(10);
    ASSERT_TRUE(a && b && small);
    EXPECT_EQ(HeaderOf(a).Block, 0);
    EXPECT_EQ(HeaderOf(b).Block, 1);
    EXPECT_EQ(HeaderOf(small).Block, 2);
    void* small2 = IPBufGet(6);  // blocks 0 and 1 have 20 free bytes left: 6 + 16 do not fit
    ASSERT_NE(small2, nullptr);
    EXPECT_EQ(HeaderOf(small2).Block, 2);
    // Block 2 has 186 - 26 - 22 = 138 bytes left, fewer than the 166 needed, so no block can meet
    // this until a is released.
    EXPECT_EQ(IPBufGet(150), nullptr);
    EXPECT_EQ(IPBufFree1(a), 0);
    void* again = IPBufGet(150);
    EXPECT_EQ(again, a);
    EXPECT_EQ(IPBMCheck(), 0);
}

TEST_F(IPBufTest, FirstFitWithinBlockReusesHoles)
{
    ASSERT_EQ(IPBufInit(1, 1000), 0);
    std::vector<void*> p;
    for (int i = 0; i < 5; ++i) p.push_back(IPBufGet(50));
    EXPECT_EQ(IPBufFree1(p[1]), 0);
    EXPECT_EQ(IPBufFree1(p[3]), 0);
    // The hole of p[1] is 52 bytes: 20 bytes plus 16 of overhead fit in it.
    void* q = IPBufGet(20);
    EXPECT_EQ(q, p[1]);
    EXPECT_EQ(IPBMCheck(), 0);
    // Too large for either hole: taken from the end.
    void* r = IPBufGet(60);
    // 60 bytes need 76, more than a 52-byte hole, so the piece must lie behind p[4], the last one
    // handed out.
    EXPECT_GT(static_cast<uint8_t*>(r), static_cast<uint8_t*>(p[4]));
    EXPECT_EQ(IPBMCheck(), 0);
}

// Set-up from the configuration file. The error log writes into a file of the
// test's own folder, and the test reads back the lines of module 6.
class BufInitTest : public ConfigDirTest {
protected:
    static void SetUpTestSuite() { StartKit("ipbuf_test"); }
    void SetUp() override { MakeDir("ipbuf_test"); }
    void TearDown() override
    {
        // ErrEnd comes before RemoveDir because the log's file is in the folder being removed.
        IPBufEnd();
        ErrEnd();
        RemoveDir();
    }
    // Writes the configuration (an ERRORS section naming the error file, then
    // buffer_section), starts the log on it and returns BufInit's result.
    int16_t Run(const std::string& buffer_section, const char* config_name = nullptr)
    {
        const std::string ini = Path("KESTROVA.INI");
        std::ofstream(ini) << "[ERRORS]\nErrorFile = " << Path("err.log") << "\n" << buffer_section;
        std::snprintf(ConfigFile, sizeof ConfigFile, "%s", ini.c_str());
        EXPECT_EQ(ErrIni(), 0);
        // Changed only after the log has started from the real file, so BufInit can meet a missing
        // configuration while its message still reaches err.log.
        if (config_name != nullptr) std::snprintf(ConfigFile, sizeof ConfigFile, "%s", config_name);
        return BufInit();
    }
    // The error lines of the memory buffer manager, one per line.
    std::string Messages() const
    {
        std::ifstream in(dir_ + "/err.log");
        std::string line, out;
        while (std::getline(in, line)) {
            if (line.rfind("6: ", 0) == 0) out += line + "\n";
        }
        return out;
    }
};

TEST_F(BufInitTest, MissingFileOrSection)
{
    EXPECT_EQ(Run("", "/nonexistent/KESTROVA.INI"), BUF_NOCONFIG);
    EXPECT_EQ(Messages(),
              "6: Critical: Initialization file '/nonexistent/KESTROVA.INI' not found\n");
    EXPECT_EQ(FreeMem(), 0u);
    // The log is ended and its file removed before the second run; otherwise Messages would return
    // the first run's line as well.
    ErrEnd();
    std::remove((dir_ + "/err.log").c_str());
    EXPECT_EQ(Run("[BUFFERS]\nbuffersize = 1000\n"), BUF_NOCONFIG);
    EXPECT_EQ(Messages(), "6: Critical: Section '[BUFFER]' not found\n");
    EXPECT_EQ(FreeMem(), 0u);
}

// An empty section gives one block of 32768 bytes. The other cases show that names match in either
// case, that the "=" may be left out, and that the total goes beyond 16 bits: 32767 * 86 =
// 2817962.
TEST_F(BufInitTest, KeysAndTheirDefaults)
{
    struct {
        const char* section;
        uint32_t free;
    } cases[] = {
        {"[BUFFER]\n", 32754},
        {"[Buffer]\nbuffersize = 1000\nnumberbuffers = 3\n", 3 * 986},
        {"[BUFFER]\nnumberbuffers 2\nBUFFERSIZE=65535\n", 2 * 65521},
        {"[BUFFER]\nbuffersize = 100\nnumberbuffers = 32767\n", 32767u * 86u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        EXPECT_EQ(Run(c.section), 0);
        EXPECT_EQ(FreeMem(), c.free);
        EXPECT_EQ(Messages(), "");
        IPBufEnd();
        ErrEnd();
        std::remove((dir_ + "/err.log").c_str());
    }
}

// A value that is not a whole number of its range is refused, naming the
// file, line and range, and the set-up fails (it once warned and took the
// default, and read 70000 as 7000 where a value was cut).
TEST_F(BufInitTest, ValuesOutsideTheirRangeAreRefusedByName)
{
    const std::string kSize = ": [BUFFER] BufferSize = ";
    const std::string kCount = ": [BUFFER] NumberBuffers = ";
    struct {
        const char* section;
        std::string message;
    } cases[] = {
        {"buffersize = 0", kSize + "0: 14 to 65535 bytes"},
        {"buffersize = -1", kSize + "-1: 14 to 65535 bytes"},
        {"buffersize = 65536", kSize + "65536: 14 to 65535 bytes"},
        {"buffersize = large", kSize + "large: 14 to 65535 bytes"},
        {"buffersize = 13", kSize + "13: 14 to 65535 bytes"},
        {"buffersize", kSize + ": 14 to 65535 bytes"},
        {"numberbuffers = 0", kCount + "0: 1 to 32767 blocks"},
        {"numberbuffers = 32768", kCount + "32768: 1 to 32767 blocks"},
        {"numberbuffers = 100000", kCount + "100000: 1 to 32767 blocks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        EXPECT_EQ(Run(std::string("[BUFFER]\n") + c.section + "\n"), BUF_NOCONFIG);
        EXPECT_EQ(FreeMem(), 0u);
        EXPECT_EQ(Messages(),
                  "6: Critical: " + Path("KESTROVA.INI") + " line 4" + c.message + "\n");
        IPBufEnd();
        ErrEnd();
        std::remove((dir_ + "/err.log").c_str());
    }
}

TEST_F(BufInitTest, SecondSetUpIsRefusedAndReported)
{
    EXPECT_EQ(Run("[BUFFER]\n"), 0);
    EXPECT_EQ(BufInit(), BUF_ALREADYUP);
    // The line carries the code BufInit returned. It is the sole line, so the first, successful
    // set-up logged nothing for this module.
    EXPECT_EQ(Messages(), "6: Critical: Initializing Buffer Management Code: -2\n");
}

}  // namespace
