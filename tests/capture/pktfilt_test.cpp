// Packet filter: matching of one record, the start, packet and stop stages
// over the six lists, and the list operations.
#include "NPD/FILT/pktfilt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "FUTIL/futil.h"
#include "NPD/DP/dp.h"
#include "apps/capture/dpfpkt.h"
#include "log/err.h"
#include "memory/ipbuf.h"
#include "platform/pw/pw.h"
#include "tests/capture/capture_env.h"

namespace {

// The lists, the capture state and the redraw flag are globals, so the fixture resets them around
// each test. A record or contents buffer still allocated after the lists are emptied shows up as a
// difference in free memory and fails the test that left it.
class PktFiltTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CaptureKitStart();
        CaptureMemoryStart();
        // Must follow CaptureMemoryStart, as it is the baseline for the leak check in TearDown. A
        // test that starts the memory again has to take it anew.
        free0 = FreeMem();
        // 0 means the start stage has not been passed, 1 that the capture runs, 2 that a stop
        // frame has ended it.
        Filtering = 0;
        StatusRedraw = 0;
    }
    void TearDown() override
    {
        // Has to run before free memory is compared, because tests leave their records in the
        // lists on purpose.
        FiltFreeAll();
        EXPECT_EQ(FreeMem(), free0) << "records or contents not given back";
        EXPECT_EQ(IPBMCheck(), 0);
        CaptureMemoryEnd();
    }
    uint32_t free0 = 0;
};

// The filter's verdict on one frame, as the dispatcher asks for it.
int16_t Verdict(TestFrame& f)
{
    // The event call carries no frame; the filter finds it through this global, so it must be set
    // first.
    pDpActiveBuf = &f.buf;
    int16_t v = PktProcessEvent(DPEV_RECEIVEPKT);
    // The frame is a local of the caller, so the global must not keep pointing at it after the
    // verdict.
    pDpActiveBuf = nullptr;
    return v;
}

// Writes six bytes to a. Only the last byte varies, so addresses differ in exactly one place and a
// comparison that ends early would be noticed.
void SetAddr(unsigned char* a, uint8_t last)
{
    const unsigned char base[6] = {0x02, 0, 0, 0, 0, last};
    std::memcpy(a, base, 6);
}

// Calls FiltMatch directly, so neither the lists' stages nor Filtering influence the result. Rows
// are built around boundaries: the first length that is too short, or the size next to a limit.
TEST_F(PktFiltTest, EachTestOfARecord)
{
    // Frame bytes 14 to 16 of a frame from source ...09 (see TestFrame).
    static const unsigned char contents[3] = {0x0E * 7 + 9, 0x0F * 7 + 9, 0x10 * 7 + 9};
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*set)(_PKTFILT*);
        int length;  // of the frame: dst ...05, src ...09, type 0800, device 1
        int16_t match;
    };
    // Static, so the lambdas can use it without a capture. The three bytes are 107, 114 and 121,
    // that is, offset times 7 plus 9 for offsets 14 to 16.
    static const unsigned char* const c = contents;
    static const Case cases[] = {
        {"no test on", [](_PKTFILT*) {}, 60, 1},
        {"no test on, empty frame", [](_PKTFILT*) {}, 0, 1},
        {"destination equal",
         [](_PKTFILT* f) {
             f->DestOn = 1;
             SetAddr(f->DestAddress, 5);
         },
         60, 1},
        {"destination differs",
         [](_PKTFILT* f) {
             f->DestOn = 1;
             SetAddr(f->DestAddress, 6);
         },
         60, 0},
        {"destination beyond a 5-byte frame",
         [](_PKTFILT* f) {
             // The destination fills bytes 0 to 5. Five bytes lack the last one, and a partial
             // address must count as no match.
             f->DestOn = 1;
             SetAddr(f->DestAddress, 5);
         },
         5, 0},
        {"source equal",
         [](_PKTFILT* f) {
             f->SrcOn = 1;
             SetAddr(f->SrcAddress, 9);
         },
         60, 1},
        {"source is not the destination",
         [](_PKTFILT* f) {
             // 5 is the destination's last byte, so this row would match if the source test read
             // from offset 0 instead of 6.
             f->SrcOn = 1;
             SetAddr(f->SrcAddress, 5);
         },
         60, 0},
        {"source beyond an 11-byte frame",
         [](_PKTFILT* f) {
             // The source fills bytes 6 to 11 and needs a 12-byte frame; 11 is one short.
             f->SrcOn = 1;
             SetAddr(f->SrcAddress, 9);
         },
         11, 0},
        {"type equal",
         [](_PKTFILT* f) {
             f->ProtOn = 1;
             FiltSetProt(f, 0x0800);
         },
         60, 1},
        {"type differs",
         [](_PKTFILT* f) {
             f->ProtOn = 1;
             FiltSetProt(f, 0x0806);
         },
         60, 0},
        {"type byte order",
         [](_PKTFILT* f) {
             // 0800h with its bytes swapped. It must fail, or the value given to FiltSetProt would
             // be compared in the wrong order.
             f->ProtOn = 1;
             FiltSetProt(f, 0x0008);
         },
         60, 0},
        {"type beyond a 13-byte frame",
         [](_PKTFILT* f) {
             // The type field is bytes 12 and 13, so 14 bytes are the least that can match.
             f->ProtOn = 1;
             FiltSetProt(f, 0x0800);
         },
         13, 0},
        {"contents equal",
         [](_PKTFILT* f) {
             // No ContentsOn here, because FiltSetContents switches the test on itself when given
             // a length above zero.
             FiltSetContents(f, c, 3);
             f->ContentsOffset = 14;
         },
         60, 1},
        {"contents window ends at the frame's end",
         [](_PKTFILT* f) {
             // 14 + 3 = 17, exactly the frame length, so the last byte compared is the frame's
             // last.
             FiltSetContents(f, c, 3);
             f->ContentsOffset = 14;
         },
         17, 1},
        {"contents window one byte beyond the frame",
         [](_PKTFILT* f) {
             // The window needs bytes 14 to 16, but a 16-byte frame ends at byte 15.
             FiltSetContents(f, c, 3);
             f->ContentsOffset = 14;
         },
         16, 0},
        {"contents far beyond the frame",
         [](_PKTFILT* f) {
             FiltSetContents(f, c, 3);
             f->ContentsOffset = 30000;
         },
         60, 0},
        {"contents at a negative offset",
         [](_PKTFILT* f) {
             // A negative offset has to be refused, not used to read memory in front of the frame.
             FiltSetContents(f, c, 3);
             f->ContentsOffset = -2;
         },
         60, 0},
        {"contents differ",
         [](_PKTFILT* f) {
             // Frame byte 15 is 114 while the contents begin with 107, so the first comparison
             // already fails.
             FiltSetContents(f, c, 3);
             f->ContentsOffset = 15;
         },
         60, 0},
        {"device equal",
         [](_PKTFILT* f) {
             f->DeviceOn = 1;
             f->DeviceNumber = 1;
         },
         60, 1},
        {"device differs",
         [](_PKTFILT* f) {
             // Device 0 is an ordinary number to compare with, not a wildcard; only DeviceOn
             // decides whether the test applies.
             f->DeviceOn = 1;
             f->DeviceNumber = 0;
         },
         60, 0},
        {"size 60..60 on 60",
         [](_PKTFILT* f) {
             // Both limits are inclusive, so equal limits accept exactly one size. The next two
             // rows try one byte more and one byte less.
             f->SizeOn = 1;
             f->SizeLower = f->SizeUpper = 60;
         },
         60, 1},
        {"size 60..60 on 61",
         [](_PKTFILT* f) {
             f->SizeOn = 1;
             f->SizeLower = f->SizeUpper = 60;
         },
         61, 0},
        {"size 60..60 on 59",
         [](_PKTFILT* f) {
             f->SizeOn = 1;
             f->SizeLower = f->SizeUpper = 60;
         },
         59, 0},
        {"size limits unsigned",
         [](_PKTFILT* f) {
             // 40000 does not fit a signed 16-bit number: it would read as -25536, and 1514 would
             // wrongly lie above the upper limit.
             f->SizeOn = 1;
             f->SizeLower = 100;
             f->SizeUpper = 40000;
         },
         1514, 1},
        {"size off ignores the limits",
         [](_PKTFILT* f) {
             // 100 to 50 would refuse every size, so a match shows that the limits are not looked
             // at while SizeOn is 0.
             f->SizeLower = 100;
             f->SizeUpper = 50;
         },
         60, 1},
        {"all match but the size",
         [](_PKTFILT* f) {
             // The tests are joined by AND: the other four agree with the frame, but 60 is below
             // 61 and that alone refuses it.
             f->DestOn = f->SrcOn = f->ProtOn = f->DeviceOn = f->SizeOn = 1;
             SetAddr(f->DestAddress, 5);
             SetAddr(f->SrcAddress, 9);
             FiltSetProt(f, 0x0800);
             f->DeviceNumber = 1;
             f->SizeLower = 61;
             f->SizeUpper = 1514;
         },
         60, 0},
    };
    for (const Case& k : cases) {
        // A new record for each row, since a setter switches on only what it needs and would
        // inherit the tests of the row before.
        _PKTFILT* f = FiltNew(FILT_POS_PACKET);
        ASSERT_NE(f, nullptr);
        k.set(f);
        TestFrame frame(5, 9, 0x0800, k.length, 1);
        EXPECT_EQ(FiltMatch(f, &frame.buf), k.match) << k.what;
        FiltFreeAll();
    }
}

// The protocol test takes the type behind VLAN tags and LLC/SNAP as well as the
// outer type field.
TEST_F(PktFiltTest, TypeBehindTagsAndSnap)
{
    // Builds a 60-byte frame: 12 address bytes, then the given link bytes from offset 12, then 45h
    // as filler. The filler cannot be mistaken for one of the types looked for.
    auto frame = [](std::vector<uint8_t> link) {
        std::vector<uint8_t> f(60, 0x45);
        std::fill(f.begin(), f.begin() + 12, 0x02);
        std::copy(link.begin(), link.end(), f.begin() + 12);
        return f;
    };
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        uint16_t type;
        int16_t match;
    } cases[] = {
        {"802.1Q, inner type", frame({0x81, 0x00, 0x00, 0x64, 0x08, 0x00}), 0x0800, 1},
        {"802.1Q, outer type", frame({0x81, 0x00, 0x00, 0x64, 0x08, 0x00}), 0x8100, 1},
        {"802.1Q, another type", frame({0x81, 0x00, 0x00, 0x64, 0x08, 0x00}), 0x0806, 0},
        {"802.1ad and 802.1Q", frame({0x88, 0xA8, 0, 1, 0x81, 0x00, 0, 2, 0x86, 0xDD}), 0x86DD, 1},
        // The older QinQ service tag; a fuzzing campaign found the type behind it.
        {"QinQ 9100h and 802.1Q", frame({0x91, 0x00, 0, 1, 0x81, 0x00, 0, 2, 0x08, 0x00}), 0x0800,
         1},
        {"802.3 SNAP", frame({0x00, 0x2E, 0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x06}), 0x0806, 1},
        {"802.3 SNAP, the length", frame({0x00, 0x2E, 0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x06}),
         0x002E, 1},
        {"802.3 without SNAP", frame({0x00, 0x2E, 0x42, 0x42, 0x03, 0, 0, 0, 0x08, 0x06}), 0x0806,
         0},
    };
    for (const auto& c : cases) {
        _PKTFILT* f = FiltNew(FILT_POS_PACKET);
        ASSERT_NE(f, nullptr);
        f->ProtOn = 1;
        FiltSetProt(f, c.type);
        TestFrame tf(c.bytes);
        EXPECT_EQ(FiltMatch(f, &tf.buf), c.match) << c.what;
        // Cut inside the tag or the inner type: nothing taken for it.
        TestFrame cut(std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + 15));
        // The 15-byte cut still holds bytes 12 and 13, so a filter on the outer field would
        // rightly match. Those rows are left out; the inner types start at byte 16 or later and
        // are gone.
        if (c.type != 0x8100 && c.type != 0x002E) {
            EXPECT_EQ(FiltMatch(f, &cut.buf), 0) << c.what;
        }
        FiltFreeAll();
    }
}

// A filter on the last byte of the source address, or -1 for one with no
// test on (matches every frame).
struct FilterDef {
    // Index of the list the record goes into, one of the FILT_ constants.
    int16_t kind;
    int src;
};

// One run of frames through the whole filter. Digit i of verdicts belongs to frame i, so both must
// have the same length.
struct StageCase {
    const char* what;
    std::vector<FilterDef> filters;
    std::vector<uint8_t> frames;  // source address last bytes
    const char* verdicts;         // one digit per frame
    int16_t filtering;            // state after the last frame
};

// Frames go through PktProcessEvent in order, and the state one leaves behind decides how the next
// is judged. Negative filters alone act differently by stage: in the packet stage they let other
// frames pass, but in the start stage nothing ever starts and in the stop stage nothing ever
// stops.
TEST_F(PktFiltTest, StartPacketAndStopStages)
{
    // The last row traced: 3 is refused as the capture has not started; 2 starts it but fails the
    // packet filter; 3 passes; 1 fails the packet filter; 4 fails it too, yet still sets Filtering
    // to 2; the final 3 is then refused although the packet filter would take it.
    const StageCase cases[] = {
        {"all lists empty: every frame passes", {}, {1, 2, 3}, "111", 1},
        {"positive packet filter", {{FILT_POS_PACKET, 1}}, {1, 2, 1}, "101", 1},
        {"negative packet filter alone", {{FILT_NEG_PACKET, 2}}, {1, 2, 3}, "101", 1},
        {"negative vetoes positive",
         {{FILT_POS_PACKET, -1}, {FILT_NEG_PACKET, 2}},
         {1, 2, 3},
         "101",
         1},
        {"new positive record passes all", {{FILT_POS_PACKET, -1}}, {1, 2}, "11", 1},
        {"new negative record refuses all", {{FILT_NEG_PACKET, -1}}, {1, 2}, "00", 1},
        {"start filter: refused until the start frame, which passes",
         {{FILT_POS_START, 5}},
         {1, 2, 5, 1, 2},
         "00111",
         1},
        {"negative start filter alone: capture never begins",
         {{FILT_NEG_START, 1}},
         {1, 2},
         "00",
         0},
        {"negative start vetoes the positive one",
         {{FILT_POS_START, 5}, {FILT_NEG_START, 5}},
         {5, 5},
         "00",
         0},
        {"start stage skipped once started",
         {{FILT_POS_START, -1}, {FILT_NEG_START, 1}},
         {1, 2, 1},
         "011",
         1},
        {"start frame judged by the packet stage",
         {{FILT_POS_START, 2}, {FILT_POS_PACKET, 3}},
         {3, 2, 3, 1},
         "0010",
         1},
        {"stop frame passes, later frames refused",
         {{FILT_POS_PACKET, -1}, {FILT_POS_STOP, 3}},
         {1, 3, 1, 2},
         "1100",
         2},
        {"stop frame refused by the packet stage still stops",
         {{FILT_POS_PACKET, 1}, {FILT_POS_STOP, 3}},
         {1, 3, 1},
         "100",
         2},
        {"negative stop vetoes the stop",
         {{FILT_POS_PACKET, -1}, {FILT_POS_STOP, 3}, {FILT_NEG_STOP, 3}},
         {3, 1},
         "11",
         1},
        {"negative stop alone never stops",
         {{FILT_POS_PACKET, -1}, {FILT_NEG_STOP, 1}},
         {1, 2},
         "11",
         1},
        {"a stop filter alone stops: the stop frame passes, later ones are refused",
         {{FILT_POS_STOP, 3}},
         {1, 3, 1},
         "110",
         2},
        {"a stop filter alone under a start filter",
         {{FILT_POS_START, 2}, {FILT_POS_STOP, 3}},
         {3, 2, 1, 3, 2},
         "01110",
         2},
        {"start, packet and stop together",
         {{FILT_POS_START, 2}, {FILT_POS_PACKET, 3}, {FILT_POS_STOP, 4}},
         {3, 2, 3, 1, 4, 3},
         "001000",
         2},
    };
    for (const StageCase& k : cases) {
        // The row before may have left 1 or 2, which would skip the start stage or refuse every
        // frame.
        Filtering = 0;
        for (const FilterDef& s : k.filters) {
            _PKTFILT* f = FiltNew(s.kind);
            ASSERT_NE(f, nullptr);
            // With -1 the record stays as FiltNew made it, with no test on, and so matches every
            // frame.
            if (s.src >= 0) {
                f->SrcOn = 1;
                SetAddr(f->SrcAddress, static_cast<uint8_t>(s.src));
            }
        }
        std::string got;
        for (uint8_t src : k.frames) {
            TestFrame frame(0xFF, src, 0x0800, 60);
            got += Verdict(frame) ? '1' : '0';
        }
        EXPECT_EQ(got, k.verdicts) << k.what;
        EXPECT_EQ(Filtering, k.filtering) << k.what;
        FiltFreeAll();
    }
}

TEST_F(PktFiltTest, RestartAfterStopTakesFramesAgain)
{
    FiltNew(FILT_POS_PACKET);
    _PKTFILT* stop = FiltNew(FILT_POS_STOP);
    stop->SrcOn = 1;
    SetAddr(stop->SrcAddress, 3);
    TestFrame trigger(0xFF, 3, 0x0800, 60), other(0xFF, 1, 0x0800, 60);
    // The stop frame itself still passes; it sets the state to 2, which is why the next frame is
    // refused.
    EXPECT_EQ(Verdict(trigger), 1);
    EXPECT_EQ(Verdict(other), 0);
    FiltRestart();
    EXPECT_EQ(Filtering, 0);
    // With no start filter the first frame after the restart starts the capture again and passes.
    EXPECT_EQ(Verdict(other), 1);
}

TEST_F(PktFiltTest, NewAppendsAndNumbers)
{
    _PKTFILT* a = FiltNew(FILT_NEG_STOP);
    _PKTFILT* b = FiltNew(FILT_NEG_STOP);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(StatusRedraw, 1);
    EXPECT_EQ(NrOf_Filters[FILT_NEG_STOP], 2);
    // The head is still the first record made, so new ones are linked at the tail and list order
    // is order of creation.
    EXPECT_EQ(FilterHead[FILT_NEG_STOP], a);
    // Copies: a reference to a field of the packed record would be misaligned.
    const _PKTFILT* aNext = a->pNext;
    const _PKTFILT* bNext = b->pNext;
    EXPECT_EQ(aNext, b);
    EXPECT_EQ(bNext, nullptr);
    EXPECT_EQ(a->Number, 1);
    EXPECT_EQ(b->Number, 2);
    // A new record spans 0 to 1514, the longest Ethernet frame without its checksum, so switching
    // SizeOn on without setting limits refuses no normal frame.
    EXPECT_EQ(b->SizeUpper, 1514);
    EXPECT_EQ(b->SizeLower, 0);
    EXPECT_EQ(b->DestOn | b->SrcOn | b->ProtOn | b->ContentsOn | b->DeviceOn | b->SizeOn, 0);
    const unsigned char* contents = b->pContents;
    EXPECT_EQ(contents, nullptr);
    // The lists are kept apart: adding to one must leave the counts of the others at zero.
    for (int k = 0; k < FILT_KINDS; k++)
        if (k != FILT_NEG_STOP) {
            EXPECT_EQ(NrOf_Filters[k], 0);
        }
    EXPECT_EQ(FiltFind(FILT_NEG_STOP, 2), b);
    // Numbers run from 1 to the count, so 3 in a list of two finds nothing.
    EXPECT_EQ(FiltFind(FILT_NEG_STOP, 3), nullptr);
}

TEST_F(PktFiltTest, DeleteRenumbersAndGivesMemoryBack)
{
    struct Case {
        uint16_t remove;
        std::vector<int> left;  // original positions (1-based) in list order
    };
    // A record from the middle, the head and the tail, as each needs different links mended.
    const Case cases[] = {{2, {1, 3, 4}}, {1, {2, 3, 4}}, {4, {1, 2, 3}}};
    const unsigned char bytes[4] = {1, 2, 3, 4};
    for (const Case& k : cases) {
        // Slot 0 stays unused so that the index equals the record's original number.
        _PKTFILT* made[5] = {};
        for (int i = 1; i <= 4; i++) {
            made[i] = FiltNew(FILT_POS_START);
            // Each record owns a buffer of a different length, so a delete has to give back the
            // contents as well as the record.
            FiltSetContents(made[i], bytes, i);
        }
        // FiltNew has set the flag; clearing it shows that the delete sets it by itself.
        StatusRedraw = 0;
        EXPECT_EQ(FiltDelete(FILT_POS_START, k.remove), 0);
        EXPECT_EQ(StatusRedraw, 1);
        EXPECT_EQ(NrOf_Filters[FILT_POS_START], 3);
        int n = 0;
        for (_PKTFILT* f = FilterHead[FILT_POS_START]; f != nullptr; f = f->pNext, n++) {
            // Stops the walk if the list is too long or runs in a circle, before k.left is read
            // past its end.
            ASSERT_LT(n, 3);
            EXPECT_EQ(f, made[k.left[static_cast<size_t>(n)]]) << "remove " << k.remove;
            // Numbers close up after a delete: with 2 removed, the former 3 and 4 become 2 and 3.
            EXPECT_EQ(f->Number, n + 1);
        }
        EXPECT_EQ(n, 3);
        // Three records are left, so 4 no longer exists. Like number 0 and the unknown kind 7, it
        // must return -1 and change nothing.
        EXPECT_EQ(FiltDelete(FILT_POS_START, 4), -1);
        EXPECT_EQ(FiltDelete(FILT_POS_START, 0), -1);
        EXPECT_EQ(FiltDelete(7, 1), -1);
        EXPECT_EQ(NrOf_Filters[FILT_POS_START], 3);
        FiltFreeAll();
        EXPECT_EQ(FilterHead[FILT_POS_START], nullptr);
        EXPECT_EQ(NrOf_Filters[FILT_POS_START], 0);
        // Checked after every row, so that a leak is tied to the position removed and not just to
        // the test.
        EXPECT_EQ(FreeMem(), free0);
    }
}

TEST_F(PktFiltTest, ContentsAreCutToTheLongestFrame)
{
    std::vector<unsigned char> big(2000, 0xAB);
    _PKTFILT* f = FiltNew(FILT_POS_PACKET);
    // Contents that are too long are shortened to 1514 bytes and still reported as success.
    ASSERT_EQ(FiltSetContents(f, big.data(), 2000), 0);
    EXPECT_EQ(f->ContentsLength, 1514);
    EXPECT_EQ(f->ContentsOn, 1);
    // Replacing gives the old buffer back; an empty value switches the test off.
    ASSERT_EQ(FiltSetContents(f, big.data(), 0), 0);
    EXPECT_EQ(f->ContentsOn, 0);
    const unsigned char* contents = f->pContents;
    EXPECT_EQ(contents, nullptr);
}

TEST_F(PktFiltTest, NoMemoryForARecord)
{
    CaptureMemoryStart(1);
    // The memory was started again, so the baseline from SetUp no longer applies and TearDown
    // would compare with the wrong figure.
    free0 = FreeMem();
    int made = 0;
    // Queued before the loop, since the boxes open inside the calls under test and nobody is there
    // to press a key.
    pwl_feedkeys("Enter Enter");  // for the two warning boxes
    while (FiltNew(FILT_POS_PACKET) != nullptr) made++;
    // Shows that the loop ended because memory ran out and not because FiltNew failed from the
    // beginning.
    EXPECT_GT(made, 100);
    // The call that failed must not have been counted.
    EXPECT_EQ(NrOf_Filters[FILT_POS_PACKET], made);
    EXPECT_EQ(FiltNew(9), nullptr);  // a kind that names no list
}

// All three events set the state back to 0, but only stop and reset empty the lists; start keeps
// the filters already made.
TEST_F(PktFiltTest, EventsResetTheState)
{
    FiltNew(FILT_POS_PACKET);
    Filtering = 2;
    EXPECT_EQ(PktProcessEvent(DPEV_START), 0);
    EXPECT_EQ(Filtering, 0);
    EXPECT_STREQ(FilterFileName, "default.fil");
    EXPECT_EQ(NrOf_Filters[FILT_POS_PACKET], 1);
    Filtering = 1;
    // Emptied so that the later comparison proves the stop event wrote the default name, not that
    // it was left over from the start.
    FilterFileName[0] = 0;
    EXPECT_EQ(PktProcessEvent(DPEV_STOP), 0);
    EXPECT_EQ(Filtering, 0);
    EXPECT_EQ(NrOf_Filters[FILT_POS_PACKET], 0);
    EXPECT_STREQ(FilterFileName, "default.fil");
    FiltNew(FILT_NEG_STOP);
    Filtering = 2;
    EXPECT_EQ(PktProcessEvent(DPEV_RESET), 0);
    EXPECT_EQ(Filtering, 0);
    EXPECT_EQ(NrOf_Filters[FILT_NEG_STOP], 0);
}

// The trace of a frame that starts and stops the capture, and of the one
// after it, as the debug log file receives it.
TEST_F(PktFiltTest, TraceLines)
{
    const std::string log = CaptureTempDir() + "/trace.dbg";
    const std::string config = CaptureTempDir() + "/trace.ini";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before ErrIni reads it.
    std::ofstream(config) << "[ERRORS]\nDebugFile = " << log << "\nDebugLevel = 2\n";
    std::strcpy(ConfigFile, config.c_str());
    ASSERT_EQ(ErrIni(), 0);
    FiltNew(FILT_POS_START);
    FiltNew(FILT_POS_PACKET);
    _PKTFILT* stop = FiltNew(FILT_POS_STOP);
    stop->SrcOn = 1;
    SetAddr(stop->SrcAddress, 3);
    TestFrame trigger(0xFF, 3, 0x0800, 60), next(0xFF, 1, 0x0800, 60);
    // Source 3 matches the start, packet and stop filters, so this one frame visits all six lists
    // and leaves Filtering at 2.
    Verdict(trigger);
    Verdict(next);
    // The log has to be ended before it is read back below.
    ErrEnd();

    std::ifstream in(log);
    std::string line, got;
    while (std::getline(in, line))
        if (line.rfind("9: 2: DPFPKT=ReceivePkt: ", 0) == 0) got += line.substr(25) + "\n";
    // The 25 characters cut off are the common prefix. An empty negative list is traced as passed
    // too. The second frame meets state 2 and ends without a look at any list.
    EXPECT_EQ(got,
              "Starting...\nFiltering = 0\n"
              "Packet passed p-START-filter\nPacket passed n-START-filter\n"
              "Packet passed p-PKT-filter\nPacket passed n-PKT-filter\n"
              "Packet passed p-STOP-filter\nPacket passed n-STOP-filter\nEnded.\n"
              "Starting...\nFiltering = 2\nEnded.\n");
}

TEST(PktFiltRecord, LaysOutForTwoByteAlignment)
{
    // Pointers in the record may lie on addresses that are only even, which is why the tests copy
    // them to locals before comparing.
    EXPECT_EQ(alignof(_PKTFILT), 2u);
    // The header fields adjoin: 0 + 6 gives the source, 6 + 6 the type, and 12 + 2 the header
    // length of 14.
    EXPECT_EQ(EthHdrInfo.DestOffset, 0);
    EXPECT_EQ(EthHdrInfo.SrcOffset, 6);
    EXPECT_EQ(EthHdrInfo.TypeOffset, 12);
    EXPECT_EQ(EthHdrInfo.HeaderLength, 14);
    EXPECT_EQ(EthHdrInfo.AddressLength, 6);
    EXPECT_EQ(EthHdrInfo.TypeLength, 2);
    EXPECT_EQ(hdrinfo, &EthHdrInfo);
    EXPECT_STREQ(DpfPkt.Name, "Pkt");
    // The dispatcher reaches the filter through this pointer, so it must be the same function that
    // Verdict calls directly.
    EXPECT_EQ(DpfPkt.pProcessEventFunction, &PktProcessEvent);
}

}  // namespace
