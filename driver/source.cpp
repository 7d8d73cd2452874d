#include "driver/source.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "image/disc_image.h"

namespace {


bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

#ifndef _WIN32
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
#endif

// True if `entry` is `wanted` in any case, with or without a ";1" suffix.
bool sameDiscName(const std::string& entry, const std::string& wanted) {
    std::string name = entry;
    if (name.size() >= 2 && name.compare(name.size() - 2, 2, ";1") == 0) name.resize(name.size() - 2);
    if (name.size() != wanted.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (upper(name[i]) != upper(wanted[i])) return false;
    return true;
}

// The entry of `folder` that matches `wanted`: the exact name if it exists,
// else the first match without regard to case or version suffix.
std::filesystem::path findInFolder(const std::filesystem::path& folder, const std::string& wanted) {
    std::error_code error;
    std::filesystem::path exact = folder / wanted;
    if (std::filesystem::exists(exact, error)) return exact;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (sameDiscName(it->path().filename().string(), wanted)) return it->path();
    }
    return exact;
}

// The folder that drive letter `letter` names on this host, or an empty text
// if the drive path is to be used as it stands.
std::string driveFolder(char letter) {
    const char variable[] = {'V', 'A', 'R', 'D', '_', 'D', 'R', 'I', 'V', 'E', '_', upper(letter), '\0'};
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') {
        std::string folder = value;
        while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
        return folder;
    }
#ifdef _WIN32
    return std::string();
#else
    return std::string("/mnt/") + lower(letter);
#endif
}

// Opens `path` ("OLM/SD.BIN") inside the disc image or CUE sheet `imagePath`.
bool openInImage(SourceFile& source, const std::string& imagePath, const std::string& path) {
    ImageLayout layout;
    source.file = openDiscImage(imagePath, layout);
    if (source.file == nullptr) return false;
    if (!findImageFile(source.file, layout, path.c_str(), source.image)) {
        std::fclose(source.file);
        source.file = nullptr;
        return false;
    }
    source.inImage = true;
    return true;
}

}  // namespace

bool openSourceFile(SourceFile& source, const char* sourcePath, std::string& shownPath) {
    source.file = nullptr;
    source.inImage = false;
    shownPath = sourcePath;
    // A first character that is not a letter names no drive: nothing is opened.
    if (!isAsciiLetter(sourcePath[0])) return false;

    const std::string folder = driveFolder(sourcePath[0]);
    if (folder.empty()) {
        source.file = std::fopen(sourcePath, "rb");
        return source.file != nullptr;
    }

    const std::string directory(sourcePath + sourceDirectoryOffset, sourceFileNameOffset - sourceDirectoryOffset - 1);
    const std::string fileName(sourcePath + sourceFileNameOffset);
    shownPath = folder + (folder.back() == '/' ? "" : "/") + directory + "/" + fileName;

    std::error_code error;
    // A drive that names a file rather than a folder is a disc image.
    if (std::filesystem::is_regular_file(folder, error))
        return openInImage(source, folder, directory + "/" + fileName);

    const std::filesystem::path path = findInFolder(findInFolder(folder, directory), fileName);
    if (std::filesystem::is_directory(path, error)) return false;
    source.file = std::fopen(path.string().c_str(), "rb");
    return source.file != nullptr;
}

int32_t readSourceFile(SourceFile& source, uint8_t* destination, int32_t count) {
    if (source.inImage) return readImageFile(source.file, source.image, destination, count);
    return static_cast<int32_t>(std::fread(destination, 1, static_cast<size_t>(count), source.file));
}

void closeSourceFile(SourceFile& source) {
    if (source.file != nullptr) std::fclose(source.file);
    source.file = nullptr;
    source.inImage = false;
}
