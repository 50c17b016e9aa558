/*
 * Handles profile files and calibration folders whose names come from user text or from the
 * machine's serial number. Each name is checked or made file-safe before it is joined to a folder,
 * so it cannot lead out of that folder. The selection functions narrow down from control to text
 * to name, and SelectParameterFile alone changes the current profile.
 */
#include "machine/ui/ConfigProfiles.h"

#include "base/Files.h"
#include "base/Memory.h"
#include "base/Settings.h"
#include "base/Text.h"
#include "machine/link/SetupBlock.h"

#include <QComboBox>

#include <algorithm>

bool IsBareFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // Compared as unsigned, since bytes from 0x80 up could be negative as char and would then be
    // refused as control characters.
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
}

std::string FileSafeName(std::string_view text) {
    std::string safe(text);
    for (char& c : safe)
        c = ToFileNameChar(c);
    return IsBareFileName(safe) ? safe : std::string();
}

void FillParameterFileCombo(QComboBox* combo, const std::string& current) {
    combo->clear();
    char* names = nullptr;
    if (ListFiles(GetDataPath("*.mpf"), nullptr, &names) > 0 && names) {
        const QStringList items = QString::fromLocal8Bit(names).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& item : items)
            combo->addItem(item.trimmed());
    }
    // Also reached when no file was listed, so the buffer is released on both paths.
    MemFreeAndNull(&names);
    // findText gives -1 for a missing name, which clears the selection.
    combo->setCurrentIndex(combo->findText(QString::fromStdString(current)));
}

bool SelectParameterFile(std::string_view name, std::string& current) {
    const std::string copy(name.substr(0, 127));
    if (!IsBareFileName(copy) || !FileExists(GetDataPath(copy)))
        return false;
    current = copy.substr(0, 63);
    OnParameterFileSelected();
    return true;
}

bool SelectParameterFileFromText(std::string_view text, std::string& current) {
    std::string name(text.substr(0, 127));
    if (name.empty())
        return false;
    // Any extension typed is replaced, so "board.txt" selects "board.mpf".
    ReplacePathExtension(name, ".mpf");
    return SelectParameterFile(name, current);
}

bool SelectParameterFileFromControl(const QComboBox* control, std::string& current) {
    return control &&
           SelectParameterFileFromText(control->currentText().toLocal8Bit().toStdString(), current);
}

void OnParameterFileSelected() {}

// Serial "A1234" gives "CalData/234", and so does "B1234": machines whose serials end alike share
// a folder. CalData itself is created even when the serial is refused.
bool CalDataFolderFor(std::string_view serial, std::string& path) {
    path.clear();
    const std::string folder = GetDataPath("CalData");
    CreateFolder(folder);
    const std::string safe = FileSafeName(serial);
    if (safe.size() <= 3)
        return false;
    const std::string last = FileSafeName(safe.substr(safe.size() - 3));
    if (last.empty())
        return false;
    path = JoinPath(folder, last);
    CreateFolder(path);
    return true;
}

bool GetCalDataFolder(std::string& path) {
    std::string serial;
    if (!GetMachineSerialNumber(serial)) {
        path.clear();
        return false;
    }
    return CalDataFolderFor(serial.substr(0, 128), path);
}

std::string SetupFilePath(const std::string& folder, std::string_view serial) {
    const std::string safe = FileSafeName(serial);
    return safe.empty() ? std::string() : JoinPath(folder, safe + ".SV7Setup");
}
