// Filter files: the reader's warnings and recovery line by line, and the
// writer's lines reading back into the same lists.
#include "NPD/FILT/filtfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "NPD/FILT/pktfilt.h"
#include "memory/ipbuf.h"
#include "tests/support/scratch_dir.h"

namespace {

// Filled by Collect in the order the messages arrive. SetUp empties it for each test, and a test
// with several steps clears it between them so that every comparison sees one step's messages.
std::vector<std::string> warnings;

void Collect(const char* text)
{
    warnings.emplace_back(text);
}

// Every test gets its own filter memory and ends with a balance of it: the bytes free after
// FiltFreeAll must equal those free at the start. A test that sets up the memory again has to take
// freeAtStart again as well.
class FilterFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(IPBufInit(4, 65000), 0);
        // Taken before any filter exists, so it is the level that freeing all the lists must
        // restore.
        freeAtStart = FreeMem();
        warnings.clear();
        FiltSetWarnHook(Collect);
    }
    void TearDown() override
    {
        // The lists are released first, because the checks below count their records and contents
        // as lost otherwise, and IPBufEnd then ends the memory they lie in.
        FiltFreeAll();
        FiltSetWarnHook(nullptr);
        // Every contents buffer and record went back, and no piece was overrun.
        EXPECT_EQ(IPBMCheck(), 0);
        EXPECT_EQ(FreeMem(), freeAtStart);
        IPBufEnd();
    }
    uint32_t freeAtStart = 0;
};

// Puts the text behind a stdio stream, so the reader runs without a file on disk. The cast is
// harmless because the stream is opened with "r" and does not write to the string.
void ReadText(const std::string& text)
{
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    ASSERT_NE(f, nullptr);
    FiltReadStream(f);
    fclose(f);
}

// Writes the current lists into a growing memory stream. data and size are only settled by fclose,
// so the string is built after it; the buffer comes from malloc and is the caller's to free.
std::string WrittenText()
{
    char* data = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&data, &size);
    EXPECT_EQ(FiltWriteStream(f), 0);
    fclose(f);
    std::string text(data, size);
    free(data);
    return text;
}

struct ReadCase {
    const char* name;
    std::string input;
    std::vector<std::string> warnings;
    const char* lists;  // the lists afterwards, in the written form
};

// Some results worth tracing. In "C0a0 " the digits are 0a0: one whole pair gives the byte 0a, the
// odd digit is dropped, and the writer adds O0. In "+P L\n+P P0800\n" the faulty L skips to the
// next blank, which lies behind the second +P, so P0800 lands in the first record and only one
// record results. U40000 comes back as U-25536, which is 40000 - 65536, the same 16 bits written
// as a signed number.
const ReadCase readCases[] = {
    {"KindOnly", "+P", {}, "+P\n"},
    {"EveryKind", "+P\n-P\n+B\n-B\n+E\n-E\n", {}, "+P\n-P\n+B\n-B\n+E\n-E\n"},
    {"PlusUnknownKindRereadsTheLine",
     "+X D00:00:00:00:00:01\n",
     {"Unknown filter type: X (hex 58)", "Wrong start of line: D (hex 44)"},
     ""},
    {"MinusUnknownKindSkipsTheLine",
     "-X D00:00:00:00:00:01\n+E\n",
     {"Unknown filter type: X (hex 58)"},
     "+E\n"},
    {"UnknownVariableOnTheLastLine", "+P Z5", {"Unknown filter variable: Z (hex 5a)"}, "+P\n"},
    {"LastLineWithoutLineEnd", "+P P0800 L0 U100", {}, "+P P0800 L0 U100\n"},
    {"StartFilterOnSourceAndDevice",
     "+B S00:00:0c:07:ac:01 N1\n",
     {},
     "+B S00:00:0c:07:ac:01 N1\n"},
    {"ContentsWithOffset", "+P C0a0b0c O20\n", {}, "+P C0a0b0c O20\n"},
    {"OddContentsDigitIgnored", "-P C0a0 \n", {}, "-P C0a O0\n"},
    {"CommentsAndBlankLines", "# a comment\n\n     \n   # indented comment +P\n+E\n", {}, "+E\n"},
    {"CarriageReturnLineEnds", "+P P0800\r\n-P N2\r\n", {}, "+P P0800\n-P N2\n"},
    {"NoBlanksNeededBetweenFields", "+PP86ddN0L64U128\n", {}, "+P P86dd N0 L64 U128\n"},
    {"LowerOrUpperAloneKeepsTheOtherLimit", "+P L60\n+P U60\n", {}, "+P L60 U1514\n+P L0 U60\n"},
    {"TabAtLineStart", "\t+P P0800\n+P\n", {"Wrong start of line: ? (hex 9)"}, "+P\n"},
    {"KindLetterIsTheLineEnd", "+\n+P\n", {"Unknown filter type: ? (hex a)"}, "+P\n"},
    {"SignAtTheEndOfTheFile", "+P\n-", {"Filter type missing at the end of the file"}, "+P\n"},
    {"ShortAddressSkipsToTheNextBlank",
     "+P D00:00 S00:00:00:00:00:02\n",
     {"Wrong destination address definition"},
     "+P S00:00:00:00:00:02\n"},
    {"FaultyLastFieldRunsIntoTheNextLine",
     "+P L\n+P P0800\n",
     {"Wrong packet size lower limit definition"},
     "+P P0800\n"},
    {"FaultsOfEveryNumericField",
     "+P Sx Px Ox Nx Lx Ux\n",
     {"Wrong source address definition", "Wrong protocol type definition",
      "Wrong contents offset definition", "Wrong device number definition",
      "Wrong packet size lower limit definition", "Wrong packet size upper limit definition"},
     "+P\n"},
    {"BadContentsCharacterDropsTheValue",
     "+P C0aZZ P0800\n",
     {"Wrong contents definition"},
     "+P P0800\n"},
    {"ContentsEndedByALineEnd",
     "+P C0a0b\n+P P0800\n",
     {"Wrong contents definition"},
     "+P P0800\n"},
    {"SecondContentsReplacesTheFirst", "+P C0102 C03 O5\n", {}, "+P C03 O5\n"},
    {"NegativeAndLargeNumbers", "+P O-5 C01 L-1 U40000\n", {}, "+P C01 O-5 L-1 U-25536\n"},
    {"HighByteCharacterShownAsIs", "\xE9x\n", {"Wrong start of line: \xE9 (hex e9)"}, ""},
};

// Being built on FilterFile, each table row runs with fresh memory, empty lists and no warnings,
// and goes through the memory balance too.
class FilterFileRead : public FilterFile, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(FilterFileRead, WarningsAndLists)
{
    const ReadCase& c = GetParam();
    ReadText(c.input);
    EXPECT_EQ(warnings, c.warnings);
    // The lists are compared through the writer, so limits the input left out show up as well: "+P
    // L60" must come back with U1514.
    EXPECT_EQ(WrittenText(), c.lists);
}

// The row's name becomes part of the test name, so GoogleTest needs it to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Lines, FilterFileRead, ::testing::ValuesIn(readCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilterFile, ContentsBytesAndNumbering)
{
    // Six digits give three bytes. The second line uses upper case and three digits, of which only
    // the pair 0A counts.
    ReadText("+P C0a0b0c O20\n+P C0A0 \n");
    ASSERT_EQ(NrOf_Filters[FILT_POS_PACKET], 2);
    const _PKTFILT* f = FilterHead[FILT_POS_PACKET];
    EXPECT_EQ(f->Number, 1);
    ASSERT_TRUE(f->ContentsOn);
    ASSERT_EQ(f->ContentsLength, 3);
    EXPECT_EQ(std::memcmp(f->pContents, "\x0a\x0b\x0c", 3), 0);
    EXPECT_EQ(f->ContentsOffset, 20);
    f = f->pNext;
    EXPECT_EQ(f->Number, 2);
    ASSERT_EQ(f->ContentsLength, 1);
    EXPECT_EQ(f->pContents[0], 0x0a);
    const _PKTFILT* last = f->pNext;  // copied: the packed field is not aligned
    EXPECT_EQ(last, nullptr);
}

// The protocol type is kept as a number and as two bytes, high byte first: 0x86dd is also 0x86,
// 0xdd. Both must be set by reading a single P field.
TEST_F(FilterFile, ProtocolSetsBothForms)
{
    ReadText("-E P86dd\n");
    const _PKTFILT* f = FilterHead[FILT_NEG_STOP];
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->ProtOn);
    EXPECT_EQ(f->ProtType, 0x86dd);
    EXPECT_EQ(f->ProtBytes[0], 0x86);
    EXPECT_EQ(f->ProtBytes[1], 0xdd);
}

// A second read neither clears the lists nor starts the numbers again: the record it adds to each
// list becomes number 2.
TEST_F(FilterFile, ReadingAppendsBehindTheLists)
{
    ReadText("+P\n+B N1\n");
    ReadText("+P\n+B N1\n");
    EXPECT_EQ(NrOf_Filters[FILT_POS_PACKET], 2);
    EXPECT_EQ(NrOf_Filters[FILT_POS_START], 2);
    EXPECT_EQ(FilterHead[FILT_POS_START]->pNext->Number, 2);
}

TEST_F(FilterFile, TooLongContentsAreCut)
{
    std::string digits;
    // 3200 digits, or 1600 bytes, against the 1513 that are kept. That O3 is still understood
    // afterwards shows that the surplus digits are skipped and not taken for fields.
    for (int i = 0; i < 1600; i++) digits += "a5";
    ReadText("+P C" + digits + " O3\n");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Contents definition too long: cut to 1513 bytes");
    const _PKTFILT* f = FilterHead[FILT_POS_PACKET];
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ContentsLength, FILT_CONTENTS_DIGITS / 2);
    EXPECT_EQ(f->pContents[f->ContentsLength - 1], 0xa5);
    EXPECT_EQ(f->ContentsOffset, 3);
}

// Every field with its test on, in every list, some limits above 32767.
void BuildLists()
{
    for (int16_t kind = 0; kind < FILT_KINDS; kind++) {
        // Each list starts with a record that has no test on, so the plain form such as "+P" makes
        // the round trip too, and each list has two records whose order can be checked.
        _PKTFILT* bare = FiltNew(kind);
        ASSERT_NE(bare, nullptr);
        _PKTFILT* f = FiltNew(kind);
        ASSERT_NE(f, nullptr);
        f->DestOn = 1;
        std::memcpy(f->DestAddress, "\xff\xff\xff\xff\xff\xff", 6);
        f->SrcOn = 1;
        // Only five bytes are copied here; the sixth is the kind, which makes the address differ
        // from list to list.
        std::memcpy(f->SrcAddress, "\x00\x00\x0c\x07\xac", 6);
        f->SrcAddress[5] = static_cast<unsigned char>(kind);
        f->ProtOn = 1;
        FiltSetProt(f, static_cast<uint16_t>(0x0800 + kind));
        unsigned char bytes[40];
        // The bytes depend on position and kind, so contents that were shifted or swapped between
        // lists would not compare equal. For kind 2 they begin 2, 9, 16.
        for (int i = 0; i < 40; i++) bytes[i] = static_cast<unsigned char>(i * 7 + kind);
        ASSERT_EQ(FiltSetContents(f, bytes, 20 + kind), 0);
        // Kind 3 has a negative offset, the others 0, 14, 28, 56 and 70, so the sign has to
        // survive the file as well.
        f->ContentsOffset = static_cast<int16_t>(kind == 3 ? -14 : 14 * kind);
        f->DeviceOn = 1;
        f->DeviceNumber = static_cast<int16_t>(kind % 4);
        f->SizeOn = 1;
        f->SizeLower = static_cast<uint16_t>(60 + kind);
        // Limits above 32767 are written as negative numbers and must read back as the same
        // unsigned value; 65535 is the largest the field can hold.
        f->SizeUpper = static_cast<uint16_t>(kind == 5 ? 65535 : 40000 + kind);
    }
}

// A value is compared only where its test is on, since the file carries no value for a test that
// is off. The flags are compared as zero or nonzero, not by their exact value.
void ExpectSameFilter(const _PKTFILT* a, const _PKTFILT* b)
{
    EXPECT_EQ(a->Number, b->Number);
    ASSERT_EQ(a->DestOn != 0, b->DestOn != 0);
    if (a->DestOn) {
        EXPECT_EQ(std::memcmp(a->DestAddress, b->DestAddress, 6), 0);
    }
    ASSERT_EQ(a->SrcOn != 0, b->SrcOn != 0);
    if (a->SrcOn) {
        EXPECT_EQ(std::memcmp(a->SrcAddress, b->SrcAddress, 6), 0);
    }
    ASSERT_EQ(a->ProtOn != 0, b->ProtOn != 0);
    if (a->ProtOn) {
        EXPECT_EQ(a->ProtType, b->ProtType);
        EXPECT_EQ(std::memcmp(a->ProtBytes, b->ProtBytes, 2), 0);
    }
    ASSERT_EQ(a->ContentsOn != 0, b->ContentsOn != 0);
    if (a->ContentsOn) {
        // Asserted, not just expected: with unequal lengths the memcmp below could run past the
        // shorter contents.
        ASSERT_EQ(a->ContentsLength, b->ContentsLength);
        EXPECT_EQ(std::memcmp(a->pContents, b->pContents, a->ContentsLength), 0);
        EXPECT_EQ(a->ContentsOffset, b->ContentsOffset);
    }
    ASSERT_EQ(a->DeviceOn != 0, b->DeviceOn != 0);
    if (a->DeviceOn) {
        EXPECT_EQ(a->DeviceNumber, b->DeviceNumber);
    }
    ASSERT_EQ(a->SizeOn != 0, b->SizeOn != 0);
    if (a->SizeOn) {
        EXPECT_EQ(a->SizeLower, b->SizeLower);
        EXPECT_EQ(a->SizeUpper, b->SizeUpper);
    }
}

TEST_F(FilterFile, WrittenFileReadsBackIntoTheSameLists)
{
    BuildLists();
    const ScratchDir scratch("filtfile");
    std::string path = scratch / "filtfile_roundtrip.fil";
    ASSERT_EQ(FiltWritePath(path.c_str()), 0);
    std::string first = WrittenText();

    // Keep the originals aside, read the file into empty lists, compare.
    _PKTFILT* kept[FILT_KINDS];
    int16_t keptCount[FILT_KINDS];
    for (int k = 0; k < FILT_KINDS; k++) {
        // The heads are moved aside without freeing anything, so the originals and the records
        // read back are in the filter memory at the same time and can be compared.
        kept[k] = FilterHead[k];
        keptCount[k] = NrOf_Filters[k];
        FilterHead[k] = nullptr;
        NrOf_Filters[k] = 0;
    }
    ASSERT_EQ(FiltReadPath(path.c_str()), 0);
    EXPECT_TRUE(warnings.empty());
    for (int k = 0; k < FILT_KINDS; k++) {
        EXPECT_EQ(NrOf_Filters[k], keptCount[k]);
        const _PKTFILT* a = kept[k];
        const _PKTFILT* b = FilterHead[k];
        for (; a && b; a = a->pNext, b = b->pNext) ExpectSameFilter(a, b);
        // Both walks must end together; a list with a record too many leaves one pointer set.
        EXPECT_EQ(a == nullptr, b == nullptr);
    }
    EXPECT_EQ(WrittenText(), first);

    // Frees only the records that were read, as the heads still point to them. The originals are
    // then hung back in, so that TearDown frees them and its memory balance comes out even.
    FiltFreeAll();
    for (int k = 0; k < FILT_KINDS; k++) {
        FilterHead[k] = kept[k];
        NrOf_Filters[k] = keptCount[k];
    }
    std::remove(path.c_str());
}

TEST_F(FilterFile, FilesThatCannotBeOpenedReadOrWritten)
{
    EXPECT_EQ(FiltReadPath("/nonexistent/none.fil"), -1);
    EXPECT_EQ(FiltWritePath("/nonexistent/none.fil"), -1);
    std::vector<std::string> expected = {"Can't open filter file /nonexistent/none.fil",
                                         "Can't open filter file /nonexistent/none.fil"};
    EXPECT_EQ(warnings, expected);

    // A symbolic link at the name is refused and the file it points to kept.
    warnings.clear();
    const ScratchDir scratch("filtfile");
    const std::string victim = scratch / "filt_victim", link = victim + ".fil";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // write through the link is tried.
    std::ofstream(victim) << "keep";
    std::remove(link.c_str());
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    EXPECT_EQ(FiltWritePath(link.c_str()), -1);
    EXPECT_EQ(warnings, std::vector<std::string>{"Can't open filter file " + link +
                                                 ": is a symbolic link, not followed"});
    std::ifstream kept(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
    std::remove(link.c_str());
    std::remove(victim.c_str());

    // A directory opens but cannot be read: that is no empty filter file.
    warnings.clear();
    const std::string& dir = scratch.path();
    // On Linux fopen with "r" succeeds on a directory and only the read fails, so the reader has
    // to look at the stream's error and not take the early end for an empty file.
    EXPECT_EQ(FiltReadPath(dir.c_str()), -1);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Can't read filter file " + dir + ": Is a directory");

    // A full disk is reported, not left silent.
    FILE* full = fopen("/dev/full", "w");
    if (!full) GTEST_SKIP() << "no /dev/full";
    fclose(full);
    warnings.clear();
    // Gives the writer a line to write. So short a text can stay in the stdio buffer, in which
    // case the error comes up only when the stream is flushed or closed.
    ASSERT_NE(FiltNew(FILT_POS_PACKET), nullptr);
    EXPECT_EQ(FiltWritePath("/dev/full"), -1);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Can't write filter file /dev/full: No space left on device");
}

}  // namespace

// A file with more records than the filter memory holds: what did not fit is
// counted in one warning, and no rest of a line is read as a line of its own
// (it once said "Wrong start of line: P" for each).
TEST_F(FilterFile, RecordsThatDoNotFitAreCountedOnce)
{
    // Exchanges the fixture's memory for a much smaller one; freeAtStart follows, or TearDown
    // would compare against the old size.
    IPBufEnd();
    ASSERT_EQ(IPBufInit(1, 2000), 0);
    freeAtStart = FreeMem();
    const std::string path = testing::TempDir() + "filtfile_many.fil";
    {
        std::ofstream out(path);
        for (int k = 0; k < 2000; k++) out << "+P P0800 N1 L60 U1514\n";
    }
    // Taken before reading, because the warning names the memory that was there for the file, not
    // what is left afterwards.
    const uint32_t memory = FreeMem();
    // Records that do not fit lead to a warning; the read itself still returns 0.
    ASSERT_EQ(FiltReadPath(path.c_str()), 0);
    const long fitted = NrOf_Filters[FILT_POS_PACKET];
    // Both bounds are needed: some records must fit and some must not, or the count in the warning
    // would prove nothing.
    ASSERT_GT(fitted, 0);
    ASSERT_LT(fitted, 2000);
    // Writes a number with a comma before its last three digits, as the warning does: 1950 becomes
    // "1,950" and 950 stays as it is. One comma is enough below a million.
    auto grouped = [](long n) {
        const std::string d = std::to_string(n);
        return n >= 1000 ? d.substr(0, d.size() - 3) + "," + d.substr(d.size() - 3) : d;
    };
    EXPECT_EQ(warnings, (std::vector<std::string>{grouped(2000 - fitted) + " records of " + path +
                                                  " did not fit in the filter memory of " +
                                                  grouped(long(memory)) + " bytes"}));
    // The records that did fit must be complete, including the last one before the memory ran out.
    for (const _PKTFILT* f = FilterHead[FILT_POS_PACKET]; f; f = f->pNext) {
        EXPECT_EQ(f->ProtType, 0x0800);
        EXPECT_EQ(f->DeviceNumber, 1);
    }
    std::remove(path.c_str());
}
