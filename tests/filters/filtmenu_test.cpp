// Filter menus driven by fed keys on the headless screen: adding, editing
// and deleting filters, the number question, the editors, the name menus
// from DP.INI, the Filter Status window and the filter file items.
#include "apps/filtedit/filtmenu.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "NPD/DPU/dpuini.h"
#include "NPD/FILT/filtfile.h"
#include "NPD/FILT/pktfilt.h"
#include "memory/ipbuf.h"
#include "tests/pw/pw_fixture.h"

namespace {

// Texts looked for on the screen while the kit waits for keys ("wait:" in a
// key script lets it look); a message box is gone once its key is read.
std::vector<std::string> watched;
std::set<std::string> seen;

int16_t Watch()
{
    for (const std::string& text : watched)
        if (PwTest::ScreenHas(text)) seen.insert(text);
    return 0;
}

std::string Written()
{
    char* data = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&data, &size);
    FiltWriteStream(f);
    fclose(f);
    std::string text(data, size);
    free(data);
    return text;
}

std::string Repeat(const std::string& keys, int n)
{
    std::string all;
    for (int i = 0; i < n; i++) all += keys;
    return all;
}

class FilterMenu : public PwTest {
protected:
    void SetUp() override
    {
        PwTest::SetUp();
        ASSERT_EQ(IPBufInit(4, 65000), 0);
        dir = std::filesystem::temp_directory_path() /
              ("kestrova-filtmenu-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        oldDir = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        unsetenv("INIT");
        watched.clear();
        seen.clear();
        pwl_kbwait(Watch);
    }
    void TearDown() override
    {
        pwl_kbwait(nullptr);
        FilterMenuEnd();
        DpuIniEnd();
        FiltFreeAll();
        EXPECT_EQ(IPBMCheck(), 0);
        IPBufEnd();
        std::filesystem::current_path(oldDir);
        std::filesystem::remove_all(dir);
        PwTest::TearDown();
    }
    // The Filters menu as the Capture menu opens it.
    static int FiltersMenuRun(const std::string& keys)
    {
        Keys(keys.c_str());
        int16_t pos = 0;
        return pw_menu(10, 14, 0, 0, "Filters", FiltersMenu, PwmFiltersMenu, &pos);
    }
    static void WriteDpIni()
    {
        std::ofstream("DP.INI") << "DEFINE HDRADDR 6 12 HEX\n"
                                   "DEFINE HDRTYPE 2 8 HEX\n"
                                   "HDRADDR 0x08 0x00 0x20 0x01 0x02 0x03 sun\n"
                                   "HDRADDR 0x00 0x00 0x0c 0x07 0xac 0x01 router\n"
                                   "HDRADDR 0xff 0xff 0xff 0xff 0xff 0xff broadcast\n"
                                   "HDRTYPE 0x08 0x00 IP\n"
                                   "HDRTYPE 0x08 0x06 ARP\n";
    }
    // The Filter Status window's row as shown (screen line 14 + row, from
    // column 1).
    static std::string StatusRow(int row) { return At(14 + row, 1, 78); }
    static std::string StatusAt(int row, int col, int n) { return At(14 + row, 1 + col, n); }

    std::filesystem::path dir, oldDir;
};

TEST_F(FilterMenu, AddThenEscLeavesAFilterThatMatchesEverything)
{
    // Positive packet filters, Add filter, Esc out of the edit list, the
    // list menu and the Filters menu.
    EXPECT_EQ(FiltersMenuRun("Down Down Enter Enter Esc Esc Esc"), 27);
    EXPECT_EQ(NrOf_Filters[FILT_POS_PACKET], 1);
    EXPECT_EQ(Written(), "+P\n");
}

TEST_F(FilterMenu, EditorsStoreWhatIsTyped)
{
    watched = {"Filter number: 1",
               "Destination address: 08:00:20:01:02:03",
               "Source address: 08:00:00:02:00:00",
               "Protocol type: 800",
               "Contents: 0a0b0c",
               "contents Offset: 20",
               "device Number: 1",
               "packet size Lower limit: 60",
               "packet size Upper limit: 60"};
    // Negative start filters, Add filter, then each editor by its hot key;
    // without DP.INI the address and protocol items edit directly.
    FiltersMenuRun(
        "Down Down Down Down Down Enter Enter "
        "\"D\" \"08:00:20:01:02:03\" Enter "
        "\"S\" \"8:0:20:1:2:3\" Enter "
        "\"P\" \"800\" Enter "
        "\"C\" \"0a0b0c\" Enter "
        "\"O\" \"20\" Enter "
        "\"N\" \"1\" Enter "
        "\"L\" \"60\" Enter "
        "\"U\" \"60\" Enter Esc "
        // Edit filter 1 again: the list is sized from the new texts.
        "Down Enter Esc wait:20 Esc "
        "Esc Esc");
    EXPECT_EQ(Written(), "-B D08:00:20:01:02:03 S08:00:00:02:00:00 P0800 C0a0b0c O20 N1 L60 U60\n");
    for (const std::string& text : watched) EXPECT_TRUE(seen.count(text)) << text;
    const _PKTFILT* f = FilterHead[FILT_NEG_START];
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ProtBytes[0], 0x08);
    EXPECT_EQ(f->ProtBytes[1], 0x00);
}

TEST_F(FilterMenu, EmptyTextsSwitchTestsOffOrStore0)
{
    _PKTFILT* f = FiltNew(FILT_POS_PACKET);
    ASSERT_NE(f, nullptr);
    f->DestOn = 1;
    const unsigned char bytes[] = {1, 2};
    ASSERT_EQ(FiltSetContents(f, bytes, 2), 0);
    // Edit filter: the question (Esc is filter 1), then Bksp empties each text.
    FiltersMenuRun(
        "Down Down Enter Down Enter Esc "
        "\"D\" " +
        Repeat("Bksp ", 17) +
        "Enter \"C\" Bksp Bksp Bksp Bksp Enter "
        "\"N\" Enter \"L\" Esc "
        "Esc Esc Esc");
    EXPECT_FALSE(f->DestOn);
    EXPECT_FALSE(f->ContentsOn);
    EXPECT_TRUE(f->DeviceOn);
    EXPECT_EQ(f->DeviceNumber, 0);
    // Esc in an editor stores the old text: an empty one here.
    EXPECT_TRUE(f->SizeOn);
    EXPECT_EQ(f->SizeLower, 0);
    EXPECT_EQ(f->SizeUpper, 1514);
}

TEST_F(FilterMenu, NumberQuestion)
{
    for (int i = 0; i < 3; i++) {
        _PKTFILT* f = FiltNew(FILT_POS_STOP);
        ASSERT_NE(f, nullptr);
        FiltSetProt(f, static_cast<uint16_t>(0x0800 + i));
        f->ProtOn = 1;
    }
    watched = {"Filter number out of range", "Can't find filter number"};
    // Positive stop filters. Delete with Enter (filter 0): out of range;
    // with 4: out of range; with Esc: filter 1 goes, 2 and 3 become 1 and 2.
    FiltersMenuRun(
        "Down Down Down Down Down Down Enter "
        "Down Down Enter Enter wait:20 Enter "
        "Down Down Enter \"4\" wait:20 Enter "
        "Down Down Enter Esc "
        "Esc Esc");
    EXPECT_EQ(seen, std::set<std::string>{"Filter number out of range"});
    EXPECT_EQ(NrOf_Filters[FILT_POS_STOP], 2);
    EXPECT_EQ(Written(), "+E P0801\n+E P0802\n");
    EXPECT_EQ(FilterHead[FILT_POS_STOP]->Number, 1);
}

TEST_F(FilterMenu, StatusWindowShowsTheFirstNineFiltersInKindOrder)
{
    FilterMenuInit();
    // Header over the top frame line.
    EXPECT_EQ(At(13, 1, 78),
              "Ty╤#╤DestAddress══╤SrcAddress═══╤Protoco╤Offs╤Contents════════════╤D╤Len>╤Len<");
    const int16_t kinds[] = {5, 4, 0, 3, 2, 1, 0, 4, 3, 2, 1};
    for (int16_t kind : kinds) ASSERT_NE(FiltNew(kind), nullptr);
    _PKTFILT* f = FilterHead[FILT_POS_PACKET];
    f->DestOn = 1;
    std::memcpy(f->DestAddress, "\x08\x00\x20\x01\x02\x03", 6);
    f->SrcOn = 1;
    std::memcpy(f->SrcAddress, "\x00\x00\x0c\x07\xac\x01", 6);
    FiltSetProt(f, 0x0806);
    f->ProtOn = 1;
    const unsigned char bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_EQ(FiltSetContents(f, bytes, 12), 0);
    f->ContentsOffset = 14;
    f->DeviceOn = 1;
    f->DeviceNumber = 1;
    f->SizeOn = 1;
    f->SizeLower = 60;
    StatusRedraw = 1;
    FilterStatusRedraw();
    EXPECT_EQ(StatusRedraw, 0);
    EXPECT_EQ(StatusRow(0),
              "+P│1│080020010203 │00000c07ac01 │0806   │0014│0102030405060708090a│1│0060│1514");
    EXPECT_EQ(StatusRow(1),
              "+P│2│             │             │       │    │                    │ │    │    ");
    // Kind order, two of each but -E: the -E filter is the tenth and not shown.
    const char* rows[] = {"+P│1", "+P│2", "-P│1", "-P│2", "+B│1", "+B│2", "-B│1", "-B│2", "+E│1"};
    for (int row = 0; row < 9; row++) EXPECT_EQ(StatusAt(row, 0, 4), rows[row]) << row;
    EXPECT_FALSE(ScreenHas("-E"));

    // A deletion shows at the next redraw, the others renumbered.
    ASSERT_EQ(FiltDelete(FILT_POS_PACKET, 1), 0);
    FilterStatusRedraw();
    EXPECT_EQ(StatusRow(0),
              "+P│1│             │             │       │    │                    │ │    │    ");
    EXPECT_EQ(StatusAt(7, 0, 4), "+E│1");
    EXPECT_EQ(StatusAt(8, 0, 4), "+E│2");
}

TEST_F(FilterMenu, NameMenusAndNamesFromDpIni)
{
    WriteDpIni();
    FilterMenuInit();
    ASSERT_EQ(HostNamesOk, 1);
    ASSERT_EQ(ProtocolsOk, 1);
    watched = {"Self define", "broadcast", "Destination address"};
    // Add a positive packet filter; destination: the third item of the
    // Host names menu (the second key, newest first: router); source: item
    // 0 opens the editor (the menu opens where the destination left it);
    // protocol: the second item (ARP).
    FiltersMenuRun(
        "Down Down Enter Enter "
        "\"D\" wait:20 Down Down Enter "
        "\"S\" Home Enter wait:20 \"ff:ff:ff:ff:ff:ff\" Enter "
        "\"P\" Down Enter "
        "Esc Esc Esc");
    EXPECT_EQ(seen.size(), watched.size());
    EXPECT_EQ(Written(), "+P D00:00:0c:07:ac:01 Sff:ff:ff:ff:ff:ff P0806\n");

    // A second filter whose address equals no key shows as hexadecimal digits.
    _PKTFILT* g = FiltNew(FILT_POS_PACKET);
    g->DestOn = 1;
    std::memcpy(g->DestAddress, "\x08\x00\x20\x01\x02\x04", 6);
    FilterStatusRedraw();
    // Descriptions as padded in DP.INI; ARP's 8 characters run over the
    // separator behind its 7-character column.
    EXPECT_EQ(StatusAt(0, 0, 42), "+P│1│router       │broadcast    │ARP      ");
    EXPECT_EQ(StatusAt(1, 0, 19), "+P│2│080020010204 │");
}

TEST_F(FilterMenu, WithoutDpIniTheMenusAreEditors)
{
    FilterMenuInit();
    EXPECT_EQ(HostNamesOk, 0);
    EXPECT_EQ(ProtocolsOk, 0);
    std::ofstream("DP.INI") << "DEFINE IPPROT 1 8 HEX\nIPPROT 6 TCP\n";
    FilterMenuEnd();
    DpuIniEnd();
    FilterMenuInit();  // the fields are not declared
    EXPECT_EQ(HostNamesOk, 0);
    EXPECT_EQ(ProtocolsOk, 0);
}

TEST_F(FilterMenu, NoMemoryForAFilter)
{
    IPBufEnd();
    ASSERT_EQ(IPBufInit(1, 64), 0);
    watched = {"Can't allocate new filter"};
    // The edit list opens on no filter: its items only report that.
    FiltersMenuRun("Down Down Enter Enter wait:20 Enter \"P\" Esc Esc Esc");
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(NrOf_Filters[FILT_POS_PACKET], 0);
}

TEST_F(FilterMenu, ContentsLongerThanTheTextsAreCutWithAWarning)
{
    _PKTFILT* f = FiltNew(FILT_NEG_PACKET);
    ASSERT_NE(f, nullptr);
    std::vector<unsigned char> bytes(1000);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<unsigned char>(i);
    ASSERT_EQ(FiltSetContents(f, bytes.data(), 1000), 0);
    watched = {"Contents of 1000 bytes too long to show: the first 759 are shown",
               "Contents of 1000 bytes too long to edit: the first 756 are shown",
               "Contents: 000102030405"};
    // Edit filter 1, Enter on the warning, the contents editor: Esc keeps
    // all 1000 bytes.
    FiltersMenuRun(
        "Down Down Down Enter Down Enter Esc wait:20 Enter wait:20 "
        "\"C\" wait:20 Enter Esc Esc Esc Esc");
    EXPECT_EQ(seen.size(), watched.size());
    ASSERT_EQ(f->ContentsLength, 1000);
    EXPECT_EQ(std::memcmp(f->pContents, bytes.data(), 1000), 0);

    // Accepting the shown text stores the 756 bytes it holds.
    FiltersMenuRun("Down Down Down Enter Down Enter Esc Enter \"C\" Enter Enter Esc Esc Esc");
    ASSERT_EQ(f->ContentsLength, 756);
    EXPECT_EQ(std::memcmp(f->pContents, bytes.data(), 756), 0);
}

TEST_F(FilterMenu, WriteAndReadFilterFileItems)
{
    _PKTFILT* f = FiltNew(FILT_POS_START);
    ASSERT_NE(f, nullptr);
    f->DeviceOn = 1;
    f->DeviceNumber = 2;
    // Write filter file: the name typed replaces the old one.
    FiltersMenuRun("Down Enter \"saved.fil\" Enter Esc");
    EXPECT_STREQ(FilterFileName, "saved.fil");
    FiltFreeAll();
    // Read filter file: the mask as offered, then the only file of the list.
    FiltersMenuRun("Enter Enter wait:20 Enter Esc");
    EXPECT_EQ(Written(), "+B N2\n");
    EXPECT_EQ(std::string(FilterFileName), (dir / "saved.fil").string());
    // Esc in the dialog reads the file used before once more.
    FiltersMenuRun("Enter Esc Esc");
    EXPECT_EQ(Written(), "+B N2\n+B N2\n");
}

// Without a name, chosen or used before, neither item names a file that
// cannot be opened: the read's dialog left with Esc, the write given no name.
TEST_F(FilterMenu, WithoutANameNothingIsReadOrWritten)
{
    FilterFileName[0] = '\0';
    watched = {"Can't open filter file"};
    FiltersMenuRun("Enter Esc wait:20 Down Enter Enter wait:20 Esc" + Repeat(" Esc", 8));
    EXPECT_TRUE(seen.empty());
    EXPECT_STREQ(FilterFileName, "");
}

}  // namespace
