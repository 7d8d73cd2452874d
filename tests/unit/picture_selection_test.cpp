// The patterns of vard --only: `*` and `?` against whole names without
// regard to case, a name with or without any format's extension, and the
// pictures, counts and last picture that a list chooses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/picture_selection.h"
#include "output/picture_names.h"

namespace {

TEST(PictureSelection, PatternsMatchWholeNames) {
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
    } table[] = {
        {"EVEGR_1A", "EVEGR_1A", true},
        {"evegr_1a", "EVEGR_1A", true},
        {"EVEGR_1", "EVEGR_1A", false},        // the whole name, not a beginning
        {"VEGR_1A", "EVEGR_1A", false},        // nor an end
        {"EVEGR_1?", "EVEGR_1A", true},
        {"EVEGR_1?", "EVEGR_1", false},        // `?` is one character, never none
        {"EVEGR_1A*", "EVEGR_1A", true},       // `*` may be none
        {"*", "SDDAT_0C.BMP", true},
        {"*_0C*", "SDDAT_0C.BMP", true},
        {"*A*A*", "SDDAT_0A.BMP", true},       // a `*` that must give back what it took
        {"*A*A*A*", "SDDAT_0A.BMP", false},
        {"S*D*T_0?.bmp", "SDDAT_0C.BMP", true},
        {"**?", "E", true},
        {"", "E", false},
        {"[E]VEGR_1A", "EVEGR_1A", false},     // no brackets: `[` is a character
        {"EVEGR_1A.", "EVEGR_1A", false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.name);
        EXPECT_EQ(patternMatches(c.pattern, std::strlen(c.pattern), c.name), c.matches);
    }
}

TEST(PictureSelection, AListChoosesPicturesWithOrWithoutAnExtension) {
    const struct {
        const char* list;
        int32_t eve, fgt, sheets;
        int32_t last;
    } table[] = {
        {"EVEGR_1A", 1, 0, 0, 26},
        {"evegr_1a.png,EVEGR_1A.BMP,EVEGR_1A.*", 1, 0, 0, 26},
        {"*", 567, 90, 13, runPictureCount - 1},
        {"*.BMP", 567, 90, 13, runPictureCount - 1},
        {"*.png", 567, 90, 13, runPictureCount - 1},
        {"?????_00", 1, 1, 1, 657},
        {"SDDAT_*,EVEGR_00", 1, 0, 13, runPictureCount - 1},
        {"FGTGR_5?", 0, 10, 0, 567 + 89},
        {"EVEGR_Z?", 7, 0, 0, 566},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.list);
        PictureSelection selection;
        std::string unmatched = "untouched";
        ASSERT_TRUE(choosePictures(c.list, selection, unmatched));
        EXPECT_EQ(unmatched, "untouched");
        EXPECT_EQ(selection.chosenIn[0], c.eve);
        EXPECT_EQ(selection.chosenIn[1], c.fgt);
        EXPECT_EQ(selection.chosenIn[2], c.sheets);
        EXPECT_EQ(selection.last, c.last);
        int32_t chosen = 0;
        for (bool b : selection.chosen) chosen += b ? 1 : 0;
        EXPECT_EQ(chosen, c.eve + c.fgt + c.sheets);
    }
    PictureSelection selection;
    std::string unmatched;
    ASSERT_TRUE(choosePictures("EVEGR_1A,FGTGR_03", selection, unmatched));
    EXPECT_TRUE(isChosen(&selection, 0, 26));
    EXPECT_FALSE(isChosen(&selection, 0, 27));
    EXPECT_TRUE(isUnpacked(&selection, 1, 3));
    EXPECT_FALSE(isUnpacked(&selection, 1, 4));
    EXPECT_FALSE(isUnpacked(&selection, 2, 0));
    EXPECT_TRUE(isChosen(nullptr, 2, 12) && isUnpacked(nullptr, 2, 12));
}

TEST(PictureSelection, TheFirstPatternThatNamesNoPictureIsGivenBackAsWritten) {
    const struct {
        const char* list;
        const char* unmatched;
    } table[] = {
        {"EVEGR_1A,NoPe*,ALSO?", "NoPe*"},
        {"EVEGR_Z7", "EVEGR_Z7"},      // of the form of a name, but no entry has that code
        {"SDDAT_0D", "SDDAT_0D"},
        {"EVEGR_1A,", ""},
        {",EVEGR_1A", ""},
        {"", ""},
        {"EVEGR_1A.GIF", "EVEGR_1A.GIF"},
        {"EVEGR_1A.BMP.BMP", "EVEGR_1A.BMP.BMP"},
        {" EVEGR_1A", " EVEGR_1A"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.list);
        PictureSelection selection;
        std::string unmatched;
        EXPECT_FALSE(choosePictures(c.list, selection, unmatched));
        EXPECT_EQ(unmatched, c.unmatched);
    }
}

}  // namespace
