#pragma once
// The desktop's special folders (home, desktop, documents, data and configuration folders) by the
// shell folder numbers the settings code and the folder pickers use.
#include <string>

// Shell folder numbers in use (CSIDL values); SpecialFolderCreate may be or-ed in.
enum SpecialFolder : int {
    SpecialFolderDesktop = 0x0000,
    SpecialFolderPrograms = 0x0002,
    SpecialFolderPersonal = 0x0005,
    SpecialFolderStartup = 0x0007,
    SpecialFolderRecent = 0x0008,
    SpecialFolderSendTo = 0x0009,
    SpecialFolderStartMenu = 0x000b,
    SpecialFolderDesktopDirectory = 0x0010,
    SpecialFolderDrives = 0x0011,
    SpecialFolderFonts = 0x0014,
    SpecialFolderTemplates = 0x0015,
    SpecialFolderAppData = 0x001a,
    SpecialFolderLocalAppData = 0x001c,
    SpecialFolderCommonAppData = 0x0023,
    SpecialFolderPictures = 0x0027,
    SpecialFolderProfile = 0x0028,
    SpecialFolderCommonDocuments = 0x002e,
    SpecialFolderCreate = 0x8000,
};

// The path of a special folder for the current user ("Common" folders are per user too). create
// makes the folder when it does not exist. False with an empty path for an unknown number or
// when the folder is missing and cannot be made.
bool GetSpecialFolderPath(void* owner, std::string* path, int folder, bool create);
