// Definition files: declarations, definitions, lookups, list outputs, every
// warning, the search along path, current directory and INIT, and the
// shipped DP.INI.
#include "NPD/DPU/dpuini.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log/err.h"
#include "tests/dpu/dpu_kit.h"

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// The search for the file depends on the working directory and on INIT, so both are saved and
// restored around each test, and INIT starts out unset.
class IniTest : public dpu_test::KitTest {
protected:
    void SetUp() override
    {
        KitTest::SetUp();
        path_ = (dir_ / "DP.INI").string();
        oldCwd_ = fs::current_path();
        const char* init = std::getenv("INIT");
        hadInit_ = init != nullptr;
        // Copied before unsetenv, after which the pointer from getenv may no longer be valid.
        // hadInit_ keeps an unset variable apart from one set to nothing.
        if (hadInit_) oldInit_ = init;
        unsetenv("INIT");
    }
    void TearDown() override
    {
        // Loaded definitions stay until DpuIniEnd, and a further DpuIniInit does not read a file
        // while they do; without this call the next test would see the old ones.
        DpuIniEnd();
        // A test may have moved into its own folder, so the directory is left before the base
        // clean-up.
        fs::current_path(oldCwd_);
        if (hadInit_)
            setenv("INIT", oldInit_.c_str(), 1);
        else
            unsetenv("INIT");
        KitTest::TearDown();
    }

    static void WriteText(const fs::path& p, const std::string& text)
    {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    // Loads text as the definition file; returns the warnings it gave.
    Strings Load(const std::string& text)
    {
        // The warnings list is not cleared here, so a test that loads more than once clears it
        // itself, and calls DpuIniEnd in between to have the new text read.
        WriteText(path_, text);
        EXPECT_EQ(DpuIniInit(path_.c_str()), 0);
        return dpu_test::Warnings();
    }
    static std::string Desc(int16_t id, std::vector<uint8_t> key)
    {
        // The key needs as many bytes as the field's KeyLen. A missing definition comes back as a
        // text, so a failed comparison is readable.
        const _DPUDEF* def = DpuIniFindDef(id, key.data());
        return def != nullptr ? def->Description : "(none)";
    }

    std::string path_;
    fs::path oldCwd_;
    bool hadInit_ = false;
    std::string oldInit_;
};

// Mixes what the reader accepts: words in either case, numbers in hexadecimal or decimal, comments
// at the start and end of a line, and a description on the line after its key.
const char kTypes[] =
    "# a comment line\n"
    "DEFINE HdrType 2 8 HEX   # trailing comment\n"
    "define TCPPORT 2 0x0c dec\n"
    "HDRTYPE 0x08 0x00 IPv4\n"
    "hdrtype 0x08 0x06\n"
    "   ARP\n"
    "HDRTYPE 8 6 Address-Resolution\n"  // same key, later in the file
    "HDRTYPE 0x86 0xdd IPv6\n"
    "TCPPORT 0 80 http\n"
    "TCPPORT 0x1f 0x90 http-alternative-port\n";

TEST_F(IniTest, DeclarationsAndDefinitionsAreLoaded)
{
    EXPECT_EQ(Load(kTypes), Strings{});
    int16_t type = DpuIniFindId("HDRTYPE");
    int16_t port = DpuIniFindId("tcpPort");
    // Ids follow the order of the declarations, from 0.
    ASSERT_EQ(type, 0);
    ASSERT_EQ(port, 1);
    EXPECT_EQ(DpuIniFindId("HDRADDR"), -1);
    EXPECT_EQ(fieldinfo[type].Hex, 1);
    EXPECT_EQ(fieldinfo[type].KeyLen, 2);
    EXPECT_EQ(fieldinfo[type].DescLen, 8);
    EXPECT_EQ(fieldinfo[port].Hex, 0);
    // The width was written as 0x0c.
    EXPECT_EQ(fieldinfo[port].DescLen, 12);

    // Padded to and cut at the width; the later of two equal keys wins.
    EXPECT_EQ(Desc(type, {0x08, 0x00}), "IPv4    ");
    EXPECT_EQ(Desc(type, {0x08, 0x06}), "Address-");
    EXPECT_EQ(Desc(type, {0x86, 0xDD}), "IPv6    ");
    EXPECT_EQ(Desc(type, {0x08, 0x01}), "(none)");
    EXPECT_EQ(Desc(port, {0x1F, 0x90}), "http-alterna");
    // Both definitions of key 08 06 are kept and counted, although a lookup returns just the later
    // one.
    EXPECT_EQ(DpuIniCountDefs(type), 4);
    EXPECT_EQ(DpuIniCountDefs(port), 2);
}

TEST_F(IniTest, ListOutputsComeNewestFirst)
{
    Load(kTypes + std::string("DEFINE WIDE 1 20 HEX\nWIDE 1 abcdefghijklmnopqrstuvwxyz\n"
                              "WIDE 2 short\n"));
    int16_t type = DpuIniFindId("HDRTYPE");

    // Six bytes for each of the four keys, whatever the field's key length, and one byte behind
    // them to catch an overrun.
    uint8_t keys[6 * 4 + 1];
    std::memset(keys, 0xAA, sizeof keys);
    EXPECT_EQ(DpuIniGetKeys(type, keys), 4);
    // A two-byte key fills the first two bytes of its slot; the other four keep the caller's 0xAA.
    // 08 06 comes twice because both definitions are listed.
    const uint8_t wantKeys[] = {0x86, 0xDD, 0xAA, 0xAA, 0xAA, 0xAA, 0x08, 0x06, 0xAA,
                                0xAA, 0xAA, 0xAA, 0x08, 0x06, 0xAA, 0xAA, 0xAA, 0xAA,
                                0x08, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(std::memcmp(keys, wantKeys, sizeof keys), 0);

    // Five 20-byte slots for four descriptions, as the first slot is left to the caller, and one
    // guard byte.
    char defs[20 * 5 + 1];
    std::memset(defs, '@', sizeof defs);
    EXPECT_EQ(DpuIniGetDefs(type, defs), 4);
    EXPECT_EQ(defs[0], '@');  // the caller's slot
    EXPECT_STREQ(defs + 20, "IPv6    ");
    EXPECT_STREQ(defs + 40, "Address-");
    EXPECT_STREQ(defs + 60, "ARP     ");
    EXPECT_STREQ(defs + 80, "IPv4    ");
    EXPECT_EQ(defs[100], '@');

    // A 20-character description stays inside its 20-byte slot and its
    // 26-byte pair entry, cut to 19.
    int16_t wide = DpuIniFindId("WIDE");
    char wideDefs[20 * 3 + 1];
    std::memset(wideDefs, '@', sizeof wideDefs);
    EXPECT_EQ(DpuIniGetDefs(wide, wideDefs), 2);
    // Padded to the width of 20, then cut to 19 to leave room for the terminator.
    const std::string short19 = "short" + std::string(14, ' ');
    EXPECT_EQ(wideDefs + 20, short19);
    EXPECT_STREQ(wideDefs + 40, "abcdefghijklmnopqrs");
    EXPECT_EQ(wideDefs[60], '@');

    // A pair is 6 key bytes and a 20-byte text. Unlike the description list, this one starts at
    // the first entry, with no slot for the caller.
    uint8_t pairs[26 * 2 + 1];
    std::memset(pairs, 0xAA, sizeof pairs);
    EXPECT_EQ(DpuIniGetDefPairs(wide, pairs), 2);
    EXPECT_EQ(pairs[0], 2);
    EXPECT_EQ(reinterpret_cast<char*>(pairs + 6), short19);
    EXPECT_EQ(pairs[26], 1);
    EXPECT_STREQ(reinterpret_cast<char*>(pairs + 26 + 6), "abcdefghijklmnopqrs");
    EXPECT_EQ(pairs[52], 0xAA);
}

TEST_F(IniTest, UndeclaredIdsGiveNothing)
{
    Load(kTypes);
    uint8_t key[6] = {0x08, 0x00};
    uint8_t out[64] = {};
    char text[64] = {};
    // kTypes declares ids 0 and 1, so 2 is the first unused one. -1 is what DpuIniFindId gives for
    // an unknown name, and 19 upward lies beyond the last id that can be declared.
    for (int16_t id : {-1, 2, 19, 20, 200}) {
        EXPECT_EQ(DpuIniFindDef(id, key), nullptr);
        EXPECT_EQ(DpuIniCountDefs(id), 0);
        EXPECT_EQ(DpuIniGetKeys(id, out), 0);
        EXPECT_EQ(DpuIniGetDefs(id, text), 0);
        EXPECT_EQ(DpuIniGetDefPairs(id, out), 0);
    }
}

struct WarningCase {
    const char* what;
    const char* text;
    Strings warnings;  // "%s" stands for the file's path
    int16_t defs;      // definitions of field T afterwards
};

// A fault costs its own definition and the later ones still load, so most cases end with one. Used
// before its declaration, "T 1 2 x" is four unknown words: three get a warning of their own, the
// fourth is counted in the closing line, and T is left with none.
const WarningCase kWarnings[] = {
    {"unknown word",
     "DEFINE T 2 8 HEX\nFIELD T 1 2 x\n",
     {"DpuIniInit: ID of fieldname FIELD in init file %s was too large"},
     1},
    {"definition before its declaration",
     "T 1 2 x\nDEFINE T 2 8 HEX\n",
     {"DpuIniInit: ID of fieldname T in init file %s was too large",
      "DpuIniInit: ID of fieldname 1 in init file %s was too large",
      "DpuIniInit: ID of fieldname 2 in init file %s was too large",
      "1 more warnings about %s are in the Errors window and the log"},
     0},

    {"key length too large",
     "DEFINE T 8 8 HEX\nT 1 2 3 4 5 6 x\n",
     {"DpuIniInit: keylength of fieldname T in init file too large"},
     1},
    {"key length too small",
     "DEFINE T 0 8 HEX\nT 1 x\n",
     {"DpuIniInit: keylength of fieldname T in init file too small"},
     1},
    {"width too large",
     "DEFINE T 2 21 HEX\nT 1 2 x\n",
     {"DpuIniInit: descriptionlength of fieldname T in init file too large"},
     1},
    {"width not a number",
     "DEFINE T 2 wide HEX\nT 1 2 x\n",
     {"DpuIniInit: descriptionlength of fieldname T in init file too small"},
     1},
    {"too few key bytes: the word is taken as the description",
     "DEFINE T 2 8 HEX\nT 0x08 IP\nT 0x08 0x06 ARP\n",
     {"DpuIniInit: definition of fieldname T in init file %s is incomplete"},
     1},
    {"no description before the next definition",
     "DEFINE T 2 8 HEX\nT 0x08 0x00\nT 8 6 ARP\n",
     {"DpuIniInit: definition of fieldname T in init file %s is incomplete"},
     1},
    {"a comment where a key byte belongs",
     "DEFINE T 2 8 HEX\nT 0x08 # gone\nT 8 6 ARP\n",
     {"DpuIniInit: definition of fieldname T in init file %s is incomplete"},
     1},
    {"definition cut by the end of the file",
     "DEFINE T 2 8 HEX\nT 8 6 ARP\nT 8",
     {"DpuIniInit: definition of fieldname T in init file %s is incomplete"},
     1},
    {"declaration cut by the end of the file",
     "DEFINE T 2 8 HEX\nT 8 6 ARP\nDEFINE U 2",
     {"DpuIniInit: declaration of fieldname U in init file %s is incomplete"},
     1},
};

// A garbage file of thousands of bad words: a few boxes, then one that says
// how many more went to the log; the definitions after the garbage still load.
TEST_F(IniTest, AGarbageFileShowsAFewBoxesAndCountsTheRest)
{
    std::string text = "DEFINE T 2 8 HEX\n";
    for (int i = 0; i < 5000; ++i) text += "junk" + std::to_string(i) + "\n";
    text += "T 8 6 ARP\n";
    dpu_test::Warnings().clear();
    const Strings got = Load(text);
    // The first ERR_BOXES warnings and the line that counts the rest. 5000 words with 4997 left
    // over means three boxes.
    ASSERT_EQ(got.size(), static_cast<size_t>(ERR_BOXES + 1));
    EXPECT_EQ(got[0], "DpuIniInit: ID of fieldname junk0 in init file " + path_ + " was too large");
    EXPECT_EQ(got.back(),
              "4997 more warnings about " + path_ + " are in the Errors window and the log");
    EXPECT_EQ(DpuIniCountDefs(DpuIniFindId("T")), 1);
    DpuIniEnd();
}

// The bytes of a garbage file are shown as text, not drawn as line graphics
// and control codes, and a long word is cut.
TEST_F(IniTest, AGarbageWordIsShownAsText)
{
    dpu_test::Warnings().clear();
    // Bytes that do not print come out as \x and two hex digits, printable ones as they are. The
    // second word has 100 letters, of which 60 and three dots are shown.
    const Strings got = Load("\x01\xC4\xC4junk\x1B[2J\n" + std::string(100, 'w') + "\n");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "DpuIniInit: ID of fieldname \\x01\\xC4\\xC4junk\\x1B[2J in init file " +
                          path_ + " was too large");
    EXPECT_EQ(got[1], "DpuIniInit: ID of fieldname " + std::string(60, 'w') + "... in init file " +
                          path_ + " was too large");
    DpuIniEnd();
}

TEST_F(IniTest, EachFaultGivesItsWarningAndLoadingGoesOn)
{
    for (const WarningCase& c : kWarnings) {
        SCOPED_TRACE(c.what);
        dpu_test::Warnings().clear();
        Strings got = Load(c.text);
        Strings want;
        for (const std::string& w : c.warnings) {
            std::string s = w;
            // The path is known only at run time, so it is put in here; no expected warning has
            // the placeholder more than once.
            if (size_t at = s.find("%s"); at != std::string::npos) s.replace(at, 2, path_);
            want.push_back(s);
        }
        EXPECT_EQ(got, want);
        int16_t id = DpuIniFindId("T");
        EXPECT_EQ(DpuIniCountDefs(id), c.defs);
        // Without this the next case's text would not be read.
        DpuIniEnd();
    }
}

TEST_F(IniTest, AKeyLengthAboveSixGivesASixByteKey)
{
    Load("DEFINE T 8 8 HEX\nT 1 2 3 4 5 6 x\n");
    int16_t id = DpuIniFindId("T");
    // The declared 8 is lowered to 6, so the six numbers on the definition line are all key and x
    // is the description.
    EXPECT_EQ(fieldinfo[id].KeyLen, 6);
    EXPECT_EQ(Desc(id, {1, 2, 3, 4, 5, 6}), "x       ");
}

TEST_F(IniTest, ATwentiethDeclarationIsRefusedAndItsWordsConsumed)
{
    std::string text;
    for (int k = 0; k < 20; k++) text += "DEFINE F" + std::to_string(k) + " 1 4 HEX\n";
    // Were the words after the refused name not consumed, "1", "4" and "HEX" would each give a
    // warning of their own; the single expected one shows they are. F18, the nineteenth field,
    // still takes definitions.
    text += "F18 7 last\n";
    EXPECT_EQ(Load(text), Strings{"DpuIniInit: ID of fieldname F19 in init file too large"});
    EXPECT_EQ(DpuIniFindId("F18"), 18);
    EXPECT_EQ(DpuIniFindId("F19"), -1);
    EXPECT_EQ(Desc(18, {7}), "last");
}

TEST_F(IniTest, AFieldHoldsAtMostWhatASigned16BitCountNames)
{
    std::string text = "DEFINE T 1 1 HEX\n";
    // Runs one past the limit: 32768 lines for 32767 places. The last is refused with a warning,
    // so the 16-bit count does not turn negative.
    for (int k = 0; k <= INT16_MAX; k++) text += "T 1 x\n";
    const std::string warning =
        "DpuIniInit: too many definitions of fieldname T in init file " + path_;
    EXPECT_EQ(Load(text), Strings{warning});
    EXPECT_EQ(DpuIniCountDefs(DpuIniFindId("T")), INT16_MAX);
}

TEST_F(IniTest, LongNamesAndWordsAreCut)
{
    // The definition and the lookup use just the first nine letters, and both reach the field
    // declared with twelve. The 300-letter description is cut to the width of 4 without a warning.
    Load("DEFINE ABCDEFGHIJKL 1 4 HEX\nABCDEFGHI 1 " + std::string(300, 'w') + "\n");
    EXPECT_EQ(DpuIniFindId("abcdefghi"), 0);
    EXPECT_EQ(Desc(0, {1}), "wwww");
    EXPECT_EQ(dpu_test::Warnings(), Strings{});
}

TEST_F(IniTest, ASecondInitDoesNotReadTheFileAgain)
{
    Load(kTypes);
    WriteText(path_, "DEFINE OTHER 1 4 HEX\n");
    // Succeeds, but keeps what is loaded; the new contents would take effect after DpuIniEnd.
    EXPECT_EQ(DpuIniInit(path_.c_str()), 0);
    EXPECT_EQ(DpuIniFindId("OTHER"), -1);
    EXPECT_EQ(DpuIniCountDefs(DpuIniFindId("HDRTYPE")), 4);
}

TEST_F(IniTest, EndReleasesEverything)
{
    Load(kTypes);
    DpuIniEnd();
    EXPECT_EQ(DpuIniFindId("HDRTYPE"), -1);
    for (const _DPUFIELD& f : fieldinfo) EXPECT_EQ(f.pDefs, nullptr);
    WriteText(path_, "DEFINE OTHER 1 4 HEX\n");
    // With everything released the file is read again, and ids start from 0.
    EXPECT_EQ(DpuIniInit(path_.c_str()), 0);
    EXPECT_EQ(DpuIniFindId("OTHER"), 0);
}

TEST_F(IniTest, TheFileIsSearchedInTheCurrentDirectoryAndAlongInit)
{
    const std::string text = "DEFINE FOUND 1 4 HEX\n";
    // The folder does not exist, so the file can be found only by its bare name in another place.
    const fs::path elsewhere = dir_ / "missing" / "DP.INI";

    // Not found anywhere: -1, nothing loaded, and a later call tries again.
    fs::current_path(dir_);
    EXPECT_EQ(DpuIniInit(elsewhere.c_str()), -1);
    EXPECT_EQ(DpuIniFindId("FOUND"), -1);

    // The bare name in the current directory.
    WriteText(dir_ / "DP.INI", text);
    EXPECT_EQ(DpuIniInit(elsewhere.c_str()), 0);
    EXPECT_EQ(DpuIniFindId("FOUND"), 0);
    DpuIniEnd();
    // Removed so that the copy in the current directory cannot answer for the search along INIT.
    fs::remove(dir_ / "DP.INI");

    // Along INIT, with either separator and empty entries; a directory of
    // the file's name is passed over.
    WriteText(dir_ / "c" / "DP.INI", text);
    fs::create_directories(dir_ / "b" / "DP.INI");
    // The entries in turn: a folder that does not exist, an empty one, one where DP.INI is a
    // directory, and the one with the file, written with a closing slash.
    const std::string init =
        (dir_ / "a").string() + ";;" + (dir_ / "b").string() + ":" + (dir_ / "c").string() + "/";
    setenv("INIT", init.c_str(), 1);
    EXPECT_EQ(DpuIniInit("DP.INI"), 0);
    EXPECT_EQ(DpuIniFindId("FOUND"), 0);
    DpuIniEnd();

    // The path itself comes first.
    WriteText(dir_ / "own.ini", "DEFINE OWN 1 4 HEX\n");
    EXPECT_EQ(DpuIniInit((dir_ / "own.ini").c_str()), 0);
    EXPECT_EQ(DpuIniFindId("OWN"), 0);
}

TEST_F(IniTest, TheShippedFileLoadsCleanlyAndFitsTheColumns)
{
    const char* src = std::getenv("KESTROVA_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    ASSERT_EQ(DpuIniInit((fs::path(src) / "etc" / "DP.INI").c_str()), 0);
    EXPECT_EQ(dpu_test::Warnings(), Strings{});
    // The key length must match exactly, the width may be smaller than its limit.
    struct Field {
        const char* name;
        int16_t keyLen;
        int16_t maxWidth;  // what the viewer's columns and windows hold
    };
    for (const Field& f : {Field{"HDRADDR", 6, 13}, Field{"HDRTYPE", 2, 8}, Field{"IPPROT", 1, 17},
                           Field{"IPXTYPE", 1, 20}, Field{"DECTYPE", 1, 20},
                           Field{"ICMPTYPE", 1, 20}, Field{"TCPPORT", 2, 13}}) {
        SCOPED_TRACE(f.name);
        int16_t id = DpuIniFindId(f.name);
        ASSERT_GE(id, 0);
        EXPECT_EQ(fieldinfo[id].KeyLen, f.keyLen);
        EXPECT_LE(fieldinfo[id].DescLen, f.maxWidth);
        // Guards against a file that declares its fields but hardly fills them.
        EXPECT_GT(DpuIniCountDefs(id), 5);
    }
    const int16_t type = DpuIniFindId("HDRTYPE");
    EXPECT_EQ(Desc(type, {0x08, 0x00}), "IPv4    ");
    EXPECT_EQ(Desc(type, {0x08, 0x06}), "ARP     ");
    EXPECT_EQ(Desc(type, {0x80, 0x35}), "RARP    ");
    EXPECT_EQ(Desc(type, {0x86, 0xDD}), "IPv6    ");
    EXPECT_EQ(Desc(type, {0x81, 0x37}), "IPX     ");
    EXPECT_EQ(Desc(type, {0x60, 0x03}), "DECnet  ");
    EXPECT_EQ(Desc(type, {0x60, 0x04}), "DEC-LAT ");
    EXPECT_EQ(Desc(type, {0x81, 0x00}), "VLAN    ");
    EXPECT_EQ(Desc(type, {0x88, 0xCC}), "LLDP    ");
    // Outside HDRTYPE the width is bounded but not fixed here, so the start of the text is
    // compared. The blank after a short name shows that it ends there.
    EXPECT_EQ(Desc(DpuIniFindId("HDRADDR"), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}).substr(0, 9),
              "Broadcast");
    EXPECT_EQ(Desc(DpuIniFindId("IPPROT"), {6}).substr(0, 4), "TCP ");
    EXPECT_EQ(Desc(DpuIniFindId("ICMPTYPE"), {8}).substr(0, 11), "EchoRequest");
    EXPECT_EQ(Desc(DpuIniFindId("TCPPORT"), {0, 80}).substr(0, 5), "http ");
    // 0x01BB is 443, high byte first as in the key.
    EXPECT_EQ(Desc(DpuIniFindId("TCPPORT"), {0x01, 0xBB}).substr(0, 6), "https ");
    EXPECT_EQ(Desc(DpuIniFindId("IPXTYPE"), {5}).substr(0, 4), "SPX ");
}

}  // namespace
