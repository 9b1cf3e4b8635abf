// Configuration reader: sections, lines, keys and values.
#include "FUTIL/futil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// An open read stream over the given text.
class TextFile {
public:
    // The text is written by its length, not as a C string, so NUL bytes inside it reach the
    // reader under test.
    explicit TextFile(const std::string& text) : f_(std::tmpfile())
    {
        std::fwrite(text.data(), 1, text.size(), f_);
        std::rewind(f_);
    }
    // Closing also deletes the file, since tmpfile() made it.
    ~TextFile() { std::fclose(f_); }
    // A copy would close the same stream a second time.
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    FILE* get() const { return f_; }

private:
    FILE* f_;
};

struct LineCase {
    const char* line;   // a line of section [S]
    const char* key;    // key looked up
    int16_t result;     // 2 (the line's number) or FERR_NOKEY
    const char* value;  // value with case kept
    const char* upper;  // value in upper case
};

// The value starts after the blanks and '=' signs that follow the key and ends at '#' or ';', so "
// DebugLevel = 3 ; trace" gives "3 " with its blank, while a later '=' stays in "a=b c". The row
// with control characters is split into several literals because a hex escape takes every hex
// digit after it: "\x01b" would be one character.
const LineCase kLines[] = {
    {"Key=abc", "Key", 2, "abc", "ABC"},
    {"Key = abc", "key", 2, "abc", "ABC"},
    {"Key abc", "KEY", 2, "abc", "ABC"},
    {"Key == abc", "Key", 2, "abc", "ABC"},
    {"Key\tabc", "Key", 2, "abc", "ABC"},
    {"  DebugLevel = 3 ; trace", "DebugLevel", 2, "3 ", "3 "},
    {"ErrorFiles = x", "ErrorFile", FERR_NOKEY, "", ""},
    {"ERRORFILE=x", "ErrorFile", 2, "x", "X"},
    {"ErrorFile", "ErrorFile", 2, "", ""},
    {"ErrorFile   ", "ErrorFile", 2, "", ""},
    {"Key=a=b c", "Key", 2, "a=b c", "A=B C"},
    {"Key = Mixed Case/Path.LOG", "Key", 2, "Mixed Case/Path.LOG", "MIXED CASE/PATH.LOG"},
    {"Name = caf\xc3\xa9 \xe2\x96\xa0", "Name", 2, "caf\xc3\xa9 \xe2\x96\xa0",
     "CAF\xc3\xa9 \xe2\x96\xa0"},
    {"Key = a\x01"
     "b\x7f"
     "c",
     "Key", 2, "a b c", "A B C"},
    {"Key = abc\r", "Key", 2, "abc", "ABC"},
    {"# Key = abc", "Key", FERR_NOKEY, "", ""},
    {"; Key = abc", "Key", FERR_NOKEY, "", ""},
    {"Key#comment", "Key", 2, "", ""},
    {"Key=x", "", FERR_NOKEY, "", ""},
    {"", "", FERR_NOKEY, "", ""},
    {"Keyx=1", "Key", FERR_NOKEY, "", ""},
    {"Ke=1", "Key", FERR_NOKEY, "", ""},
};

TEST(FutilKeyLines, TableOfLinesGivesKeysAndValues)
{
    for (const LineCase& c : kLines) {
        for (int keep = 0; keep <= 1; ++keep) {
            SCOPED_TRACE(std::string(c.line) + (keep ? " (case kept)" : " (upper)"));
            TextFile f(std::string("[S]\n") + c.line + "\n");
            ASSERT_EQ(FFindSection(f.get(), "S"), 1);
            // The preset text tells two outcomes apart: a key without a value must overwrite it
            // with "", a missing key must leave it alone.
            char value[64] = "untouched";
            EXPECT_EQ(FGetVar(f.get(), c.key, value, sizeof value, keep), c.result);
            if (c.result > 0) {
                EXPECT_STREQ(value, keep ? c.value : c.upper);
            } else {
                EXPECT_STREQ(value, "untouched");
            }
        }
    }
}

// The result is the header's line number counted from 1, so "[Errors]" after "x" and an empty line
// gives 3. Blanks before the bracket and text after the closing one don't matter, but blanks
// inside belong to the name. Of two equal headers the first one counts.
TEST(FutilSections, HeadersMatchWithoutRegardToCase)
{
    struct {
        const char* text;
        const char* name;
        int16_t result;
    } cases[] = {
        {"[errors]\n", "ERRORS", 1},
        {"x\n\n[Errors] ; log\n", "ERRORS", 3},
        {"  [ERRORS]junk\n", "errors", 1},
        {"[ ERRORS]\n", "ERRORS", FERR_NOSECTION},
        {"[ERRORS ]\n", "ERRORS", FERR_NOSECTION},
        {"[ERRORSX]\n", "ERRORS", FERR_NOSECTION},
        {"#[ERRORS]\n", "ERRORS", FERR_NOSECTION},
        {"x[ERRORS]\n", "ERRORS", FERR_NOSECTION},
        {"[ERR\n", "ERRORS", FERR_NOSECTION},
        {"", "ERRORS", FERR_NOSECTION},
        {"[A]\n[B]\n[A]\n", "a", 1},
        {"[A]\n[B]\n", "b", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TextFile f(c.text);
        EXPECT_EQ(FFindSection(f.get(), c.name), c.result);
    }
}

TEST(FutilSections, LongSectionNameIsCutTo252)
{
    // The header holds 252 letters and the name asked for 300, so they match only if the name is
    // cut. With its two brackets the header is 254 characters long, which is just what the reader
    // keeps of a line.
    std::string name(300, 'N');
    TextFile f("[" + name.substr(0, 252) + "]\n");
    EXPECT_EQ(FFindSection(f.get(), name.c_str()), 1);
}

TEST(FutilSections, FindRewindsAndPositionsAfterHeader)
{
    TextFile f("[A]\nk=1\n[B]\nk=2\n");
    char v[8];
    ASSERT_EQ(FFindSection(f.get(), "B"), 3);
    EXPECT_EQ(FGetVar(f.get(), "k", v, sizeof v, 0), 4);
    EXPECT_STREQ(v, "2");
    // [A] lies before the current position, so this succeeds only because the search starts again
    // from the top of the file.
    ASSERT_EQ(FFindSection(f.get(), "A"), 1);
    EXPECT_EQ(LineNumber, 1);
    EXPECT_EQ(FGetVar(f.get(), "k", v, sizeof v, 0), 2);
    EXPECT_STREQ(v, "1");
}

const char kErrors[] =
    "; main configuration\n"
    "[Errors]\n"
    "ErrorFile = err.log\n"
    "\n"
    "DebugFile = dbg.log\n"
    "DebugLevel = 3\n"
    "ErrorFile = second.log\n"
    "[BUFFER]\n"
    "buffersize = 65000\n";

TEST(FutilKeys, AnyOrderWithinSectionOnlyFirstOccurrence)
{
    TextFile f(kErrors);
    ASSERT_EQ(FFindSection(f.get(), "ERRORS"), 2);
    char v[80];
    EXPECT_EQ(FGetVar(f.get(), "DebugLevel", v, sizeof v, 1), 6);
    EXPECT_STREQ(v, "3");
    EXPECT_EQ(FGetVar(f.get(), "DebugFile", v, sizeof v, 1), 5);
    EXPECT_STREQ(v, "dbg.log");
    EXPECT_EQ(FGetVar(f.get(), "ErrorFile", v, sizeof v, 1), 3);
    EXPECT_STREQ(v, "err.log");
    // A key of a later section is not in this one, and the lookup leaves the
    // position alone, so keys standing before it are still found.
    EXPECT_EQ(FGetVar(f.get(), "buffersize", v, sizeof v, 1), FERR_NOKEY);
    EXPECT_STREQ(v, "err.log");
    EXPECT_EQ(LineNumber, 2);
    EXPECT_EQ(FGetVar(f.get(), "ErrorFile", v, sizeof v, 1), 3);
}

TEST(FutilKeys, ValueIsCutToSize)
{
    TextFile f("[S]\nKey = abcdefgh\n");
    ASSERT_EQ(FFindSection(f.get(), "S"), 1);
    // The size includes the terminator, so four bytes hold "abc" of "abcdefgh".
    char v[4];
    EXPECT_EQ(FGetVar(f.get(), "Key", v, sizeof v, 1), 2);
    EXPECT_STREQ(v, "abc");
}

TEST(FutilKeys, PositionThatCannotBeReadGivesMinus5)
{
    // A pipe can't seek, so neither the rewind of the section search nor the saved position of the
    // key lookup is possible. The doubled backslashes leave the newlines for the shell's printf to
    // make.
    FILE* p = popen("printf '[S]\\nKey=1\\n'", "r");
    ASSERT_NE(p, nullptr);
    char v[8] = "";
    EXPECT_EQ(FFindSection(p, "S"), FERR_REWIND);
    EXPECT_EQ(FGetVar(p, "Key", v, sizeof v, 1), FERR_POSITION);
    pclose(p);
}

TEST(FutilLines, GetNextReportsLinesHeadersAndEnd)
{
    // The last line has no newline and must still be returned.
    TextFile f("[S]\r\n  Mixed Value # c\r\n\n; only\n[T]\nlast");
    char b[64];
    ASSERT_EQ(FFindSection(f.get(), "s"), 1);
    EXPECT_EQ(FGetNext(f.get(), b, sizeof b, 1), 2);
    EXPECT_STREQ(b, "Mixed Value ");
    // Empty and comment lines aren't skipped: each gives its number and an empty text.
    EXPECT_EQ(FGetNext(f.get(), b, sizeof b, 0), 3);
    EXPECT_STREQ(b, "");
    EXPECT_EQ(FGetNext(f.get(), b, sizeof b, 0), 4);
    EXPECT_STREQ(b, "");
    EXPECT_EQ(FGetNext(f.get(), b, sizeof b, 0), FERR_NEXTSECTION);
    EXPECT_STREQ(b, "[T]");
    EXPECT_EQ(FGetNext(f.get(), b, sizeof b, 0), 6);
    EXPECT_STREQ(b, "LAST");
    EXPECT_EQ(FGetNext(f.get(), b, sizeof b, 0), FERR_EOF);
    EXPECT_STREQ(b, "");
}

// Of a longer line the first 254 characters count; its tail is dropped, never
// read as a line of its own, and the cut is reported once per file and line.
TEST(FutilLines, LongPhysicalLineKeepsItsFirst254AndDropsTheRest)
{
    // Static, so that the lambda below can use it without a capture.
    static std::vector<std::string> reports;
    // The limit applies to the text without its line end: 254 characters and a "\r" are not
    // reported, 255 and a "\r" are.
    struct {
        std::string line;
        std::string kept;
        bool reported;
    } cases[] = {
        {std::string(300, 'x'), std::string(254, 'x'), true},
        {std::string(254, 'y'), std::string(254, 'y'), false},
        {std::string(254, 'z') + "\r", std::string(254, 'z'), false},
        {std::string(255, 'w') + "\r", std::string(254, 'w'), true},
        {"# " + std::string(260, 'c') + "k=tail", "", true},
    };
    for (const auto& c : cases) {
        reports.clear();
        FSetLongLineReport([](const char* file, int16_t line, int kept) {
            reports.push_back(std::string(file) + ":" + std::to_string(line) + ":" +
                              std::to_string(kept));
        });
        TextFile f("[S]\n" + c.line + "\nk=v\n");
        char b[300];
        ASSERT_EQ(FFindSection(f.get(), "S"), 1);
        EXPECT_EQ(FGetNext(f.get(), b, sizeof b, 1), 2);
        EXPECT_EQ(std::string(b), c.kept);
        EXPECT_EQ(FGetNext(f.get(), b, sizeof b, 1), 3);
        EXPECT_STREQ(b, "k=v");
        char v[8] = "";
        EXPECT_EQ(FGetVar(f.get(), "k", v, sizeof v, 1), FERR_NOKEY)
            << "no key in the section's rest";
        ASSERT_EQ(FFindSection(f.get(), "S"), 1);
        EXPECT_EQ(FGetVar(f.get(), "k", v, sizeof v, 1), 3);
        EXPECT_STREQ(v, "v");
        // The long line has been read twice by now, by FGetNext and by the lookup after the second
        // FFindSection, yet one report is expected.
        ASSERT_EQ(reports.size(), c.reported ? 1u : 0u) << c.line.size();
        if (c.reported) {
            EXPECT_NE(reports[0].find(":2:254"), std::string::npos) << reports[0];
            EXPECT_EQ(reports[0][0], '/') << "the file is named by its path";
        }
    }
    // Later tests must not call into this one's callback.
    FSetLongLineReport(nullptr);
}

TEST(FutilLines, NulBytesBecomeBlanks)
{
    // The 14 counts the NUL and the last newline; without it the string would end after "Key = a".
    TextFile f(std::string("[S]\nKey = a\0b\n", 14));
    ASSERT_EQ(FFindSection(f.get(), "S"), 1);
    char v[8];
    EXPECT_EQ(FGetVar(f.get(), "Key", v, sizeof v, 1), 2);
    EXPECT_STREQ(v, "a b");
}

TEST(FutilStrings, UpperAndLowerTouchOnlyAsciiLetters)
{
    char buf[32];
    EXPECT_STREQ(StrUpper(buf, "abz AZ09 \xc3\xa9"), "ABZ AZ09 \xc3\xa9");
    EXPECT_STREQ(StrLower(buf, "ABZ az09 \xc3\x89"), "abz az09 \xc3\x89");
    char same[] = "MiXeD";
    // Source and destination may be the same buffer, and the destination is what is returned.
    EXPECT_EQ(StrUpper(same, same), same);
    EXPECT_STREQ(same, "MIXED");
    EXPECT_STREQ(StrLower(same, same), "mixed");
}

TEST(FutilConfigFile, DefaultName)
{
    EXPECT_STREQ(ConfigFile, "KESTROVA.INI");
    EXPECT_EQ(sizeof ConfigFile, 255u);
}

}  // namespace
