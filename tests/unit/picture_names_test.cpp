// The name rule both ways: every name that vard writes for an entry reads
// back as that entry, in any case and as the host's narrow or wide
// characters; names of the picture form that name no entry, and names of
// other forms, are told apart.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/disc_layout.h"
#include "output/picture_names.h"

namespace {

std::string lowerCase(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// Every other letter lowered, starting with the first or the second, so
// that each letter of the name is met in both cases.
std::string mixedCase(std::string name, size_t first) {
    for (size_t i = first; i < name.size(); i += 2)
        if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] - 'A' + 'a');
    return name;
}

int32_t numberOf(const std::string& name) {
    return namedPictureNumber(name.data(), name.size());
}

int32_t numberOfWide(const std::string& name) {
    const std::wstring wide(name.begin(), name.end());
    return namedPictureNumber(wide.data(), wide.size());
}

TEST(PictureNames, EveryEntryNameReadsBackAsItsEntry) {
    int32_t number = 0;
    for (int32_t f = 0; f < sourceFileCount; ++f) {
        for (int32_t index = 0; index < sourceEntryCount(f); ++index, ++number) {
            char written[outputNameSize];
            outputName(sourceFilePrefix(f), index, written);
            const std::string name = written;
            SCOPED_TRACE(name);
            ASSERT_EQ(runNumber(f, index), number);
            ASSERT_EQ(pictureName(number), name);
            for (const std::string& spelling :
                 {name, lowerCase(name), mixedCase(name, 0), mixedCase(name, 1)}) {
                EXPECT_EQ(numberOf(spelling), number) << spelling;
                EXPECT_EQ(numberOfWide(spelling), number) << spelling;
            }
        }
    }
    EXPECT_EQ(number, runPictureCount);
}

TEST(PictureNames, FirstAndLastOfEachFile) {
    const struct {
        int32_t number;
        const char* name;
    } table[] = {
        {0, "EVEGR_00.BMP"},   {26, "EVEGR_1A.BMP"},  {255, "EVEGR_FF.BMP"}, {256, "EVEGR_G0.BMP"},
        {566, "EVEGR_Z6.BMP"}, {567, "FGTGR_00.BMP"}, {656, "FGTGR_59.BMP"}, {657, "SDDAT_00.BMP"},
        {669, "SDDAT_0C.BMP"},
    };
    for (const auto& c : table) {
        EXPECT_EQ(pictureName(c.number), c.name);
        EXPECT_EQ(numberOf(c.name), c.number) << c.name;
    }
}

TEST(PictureNames, NamesThatNameNoEntry) {
    const struct {
        const char* name;
        int32_t said;
    } table[] = {
        // The form of a picture's name, but no entry has the code.
        {"EVEGR_Z7.BMP", namesNoPicture},  // one past the last of 567
        {"evegr_z7.bmp", namesNoPicture},
        {"FGTGR_5A.BMP", namesNoPicture},  // 90, one past the last of 90
        {"SDDAT_0D.BMP", namesNoPicture},  // 13
        {"SDDAT_10.BMP", namesNoPicture},
        {"EVEGR_0G.BMP", namesNoPicture},  // the second character is below 16
        {"EVEGR_0Z.BMP", namesNoPicture},
        {"EVEGR_!0.BMP", namesNoPicture},  // not a code character
        {"EVEGR_0_.BMP", namesNoPicture},
        {"EVEGR_ 0.BMP", namesNoPicture},
        {"EVEGR_\xC3\x80.BMP", namesNoPicture},  // a letter beyond ASCII, in UTF-8
        // Not the form of a picture's name.
        {"", notAPictureName},
        {"EVEGR_1A", notAPictureName},
        {"EVEGR_1A.BM", notAPictureName},
        {"EVEGR_1A.GIF", notAPictureName},
        {"EVEGR_1A.PN", notAPictureName},
        {"EVEGR_1A.BMPX", notAPictureName},
        {"EVEGR_1A.BMP;1", notAPictureName},
        {"EVEGR_1AB.BMP", notAPictureName},
        {"EVEGR1A.BMP", notAPictureName},
        {"XVEGR_1A.BMP", notAPictureName},
        {"SDDAT-00.BMP", notAPictureName},
        {"EVEGRAPH.BIN", notAPictureName},
        {"EVEGR_1A_BMP", notAPictureName},
        {".EVEGR_1A.BMP", notAPictureName},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(numberOf(c.name), c.said);
        EXPECT_EQ(numberOfWide(c.name), c.said);
    }
}

// A wide name with characters beyond one byte, whose low byte is that of
// an ASCII character of the name, names nothing through that byte.
TEST(PictureNames, WideCharactersAreNotTakenByTheirLowByte) {
    const struct {
        std::wstring name;
        int32_t said;
    } table[] = {
        {L"EVEGR_1A.BMP", 26},
        {std::wstring(L"EVEGR_1A.BM") + wchar_t(0x100 + 'P'), notAPictureName},
        {std::wstring(L"EVEGR") + wchar_t(0x100 + '_') + L"1A.BMP", notAPictureName},
        {std::wstring(L"EVEGR_") + wchar_t(0x100 + '1') + L"A.BMP", namesNoPicture},
        {std::wstring(L"EVEGR_1") + wchar_t(0x100 + 'a') + L".BMP", namesNoPicture},
    };
    for (const auto& c : table) EXPECT_EQ(namedPictureNumber(c.name.data(), c.name.size()), c.said);
}

}  // namespace
