/*
 * Checks the component list through its public calls: entries are added, looked up by frame and
 * cage, copied out in sorted order and removed. The storage is shared by all hardwareList objects,
 * so the fixture empties it before and after each test, using the same sorted copy that the tests
 * inspect. Indexes are positions in the list and shift when an earlier entry is removed, so the
 * tests ask for them again after each change.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <utility>
#include <vector>

#include "hardwareList.h"

namespace {

loc_id_t makeLoc(unsigned frame, unsigned uid, unsigned type = 0, unsigned chip = 0)
{
    // Value initialisation zeroes the fields first, so anything not assigned below is 0.
    loc_id_t l{};
    l.frame = frame;
    l.uid = uid;
    l.type = type;
    l.chip = chip;
    return l;
}

// The list is class-wide: each test starts from and leaves an empty list.
class ComponentList : public testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    void clear()
    {
        // Removal works from a copy, so deleting entries does not disturb the loop.
        std::list<ComponentInfo> all;
        hw.getSortedList(all);
        for (const ComponentInfo& c : all) hw.removeComponent(c.locid);
    }
    std::vector<std::pair<unsigned, unsigned>> frameCages()
    {
        std::list<ComponentInfo> all;
        hw.getSortedList(all);
        std::vector<std::pair<unsigned, unsigned>> out;
        for (const ComponentInfo& c : all) out.emplace_back(c.locid.frame, c.locid.uid);
        return out;
    }
    hardwareList hw;
};

TEST_F(ComponentList, TextsAreCutToTheirFields)
{
    // The name and the code keep at most 15 characters and the type at most 7. The 20 letters of
    // the second case therefore end at "o" for the name and at "g" for the type.
    struct Case {
        const char* in;
        std::string name, type, code;
    } cases[] = {
        {"short", "short", "short", "short"},
        {"abcdefghijklmnopqrst", "abcdefghijklmno", "abcdefg", "abcdefghijklmno"},
        {"exactly15chars!", "exactly15chars!", "exactly", "exactly15chars!"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        ComponentInfo ci(makeLoc(1, 1), c.in, c.in, c.in);
        EXPECT_EQ(std::string(ci.compName), c.name);
        EXPECT_EQ(std::string(ci.compType), c.type);
        EXPECT_EQ(std::string(ci.compLCode), c.code);
        // The setters apply the same limit as the constructor and replace the old text completely,
        // even when it was longer or empty.
        ci.setName("0123456789abcdefXYZ");
        ci.setLocationCode("U0.1-P1-0123456789");
        EXPECT_EQ(std::string(ci.compName), "0123456789abcde");
        EXPECT_EQ(std::string(ci.compLCode), "U0.1-P1-0123456");
    }
    ComponentInfo none(makeLoc(1, 1), nullptr, nullptr, nullptr);
    EXPECT_EQ(std::string(none.compName), "");
}

// Type and chip are not part of the key. The second add is dropped instead of overwriting the
// first, and a lookup with another type still finds the entry.
TEST_F(ComponentList, OneEntryPerFrameAndCage)
{
    hw.addComponent(makeLoc(2, 3), "first", "NSB", "U1");
    hw.addComponent(makeLoc(2, 3, 1, 5), "second", "CEC", "U2");   // same frame, cage
    EXPECT_EQ(hw.getIndex(makeLoc(2, 3, 6)), 0u);
    EXPECT_EQ(hw.getIndex(makeLoc(2, 4)), 1u);                     // not listed: the count
    ComponentInfo c(makeLoc(9, 9), "untouched", "x", "y");
    hw.getEntry(makeLoc(2, 3), c);
    EXPECT_EQ(std::string(c.compName), "first");
    EXPECT_EQ(std::string(c.compType), "NSB");
    EXPECT_EQ(c.locid.type, 0u);
    // A lookup that finds nothing leaves the caller's object as it was.
    ComponentInfo d(makeLoc(9, 9), "untouched", "x", "y");
    hw.getEntry(makeLoc(5, 5), d);
    EXPECT_EQ(std::string(d.compName), "untouched");
    EXPECT_EQ(d.locid.frame, 9u);
}

TEST_F(ComponentList, SortedByFrameThenCageAndAppended)
{
    hw.addComponent(makeLoc(5, 1), "a", "t", "c");
    hw.addComponent(makeLoc(2, 7), "b", "t", "c");
    hw.addComponent(makeLoc(2, 3), "c", "t", "c");
    // Were only the low byte of the frame compared, 0x100 would count as 0 and this entry would
    // come first instead of last.
    hw.addComponent(makeLoc(0x100, 0), "d", "t", "c");   // frame above the uid byte
    std::list<ComponentInfo> out;
    // Already in the list before the call, so it stays in front although its frame is higher than
    // most: only the added part is sorted.
    out.emplace_back(makeLoc(99, 99), "kept", "t", "c");
    hw.getSortedList(out);
    std::vector<std::string> names;
    for (const ComponentInfo& c : out) names.push_back(c.compName);
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "c", "b", "a", "d"}));
}

TEST_F(ComponentList, RemovingKeepsTheOthersInOrder)
{
    hw.addComponent(makeLoc(2, 1, 0), "nsb1", "NSB", "c");
    hw.addComponent(makeLoc(2, 2, 1), "cec", "CEC", "c");
    hw.addComponent(makeLoc(3, 1, 0), "other", "NSB", "c");
    hw.addComponent(makeLoc(2, 5, 0), "nsb2", "NSB", "c");
    hw.removeComponent(makeLoc(7, 7));   // not listed: nothing changes
    EXPECT_EQ(hw.getIndex(makeLoc(2, 5)), 3u);
    // Takes out the type 0 entries of frame 2, cages 1 and 5. Cage 2 has type 1 and stays, as does
    // the type 0 entry of frame 3, whose index drops from 2 to 1.
    hw.removeSwitchesInFrame(2);
    EXPECT_EQ(frameCages(), (std::vector<std::pair<unsigned, unsigned>>{{2, 2}, {3, 1}}));
    EXPECT_EQ(hw.getIndex(makeLoc(3, 1)), 1u);
    hw.removeComponent(makeLoc(2, 2, 4));
    EXPECT_EQ(hw.getIndex(makeLoc(3, 1)), 0u);
}

TEST_F(ComponentList, SharedByEveryObject)
{
    hardwareList other;
    other.addComponent(makeLoc(4, 4), "shared", "t", "c");
    EXPECT_EQ(hw.getIndex(makeLoc(4, 4)), 0u);
}

}  // namespace
