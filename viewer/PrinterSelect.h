#pragma once
// The system's printers as "name on device" entries, their page set-up through Qt's dialog, and a
// printer settings record (page, orientation, resolution, name) kept as a file of the data folder.
#include <QDialog>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QListWidget;
class QToolButton;

// One queue of the print system: its name and the device it prints to.
struct PrinterDestination {
    std::string name;
    std::string deviceUri;
    std::string makeAndModel;
};
std::vector<PrinterDestination> ListPrinterDestinations();

// The list rows for the destinations and the row to select (the current name's, else 0; -1 for an
// empty list).
struct PrinterListRows {
    std::vector<std::string> rows;
    int32_t selected = -1;
};
PrinterListRows BuildPrinterList(const std::vector<PrinterDestination>& destinations,
                                 const std::string& current);
// The printer name of a list entry: the text before the first " on " (letter case ignored) when it
// is found after position 0, else empty.
std::string PrinterNameOfEntry(const std::string& entry);

// The printer settings record. Stored little-endian: the device name (128 bytes, NUL padded), the
// fixed part's size and the extra bytes' count (16 bits each), orientation, X and Y resolution
// (32 bits each), paper width and height in mm (doubles); then the page size's name as extra bytes.
struct PrinterSettingsRecord {
    std::string deviceName;
    int32_t orientation = 0; // 1 landscape, 2 portrait
    int32_t resolutionX = 0, resolutionY = 0;
    double paperWidthMm = 0, paperHeightMm = 0;
    std::string pageSizeName;
};
inline constexpr size_t kPrinterSettingsFixedSize = 160;
std::vector<uint8_t> EncodePrinterSettings(const PrinterSettingsRecord& record);
// The record when the bytes are exactly one record (length = fixed size + extra bytes).
std::optional<PrinterSettingsRecord> DecodePrinterSettings(std::span<const uint8_t> bytes);

// The file in the data folder: any old file is deleted first; false without a record.
bool SaveDevModeFile(const std::string& fileName, const std::optional<PrinterSettingsRecord>& record);
// The file's record when it is one for the printer (name compared ignoring letter case); a file that
// is not is deleted.
bool LoadDevModeFile(const std::string& fileName, std::optional<PrinterSettingsRecord>& record,
                     const std::string& printerName);
// The device (name), driver (make and model) and port (device URI) of a printer, or of the default
// printer for an empty name; false when one of them is unknown.
bool GetPrinterDeviceEntry(const std::string& printerName, std::string& device, std::string& driver,
                           std::string& port);
// The page set-up of the printer started from the record; on OK the record becomes the settings
// chosen. A record the dialog is cancelled on is discarded and the dialog is offered once more.
bool EditPrinterSettings(QWidget* window, const std::string& printerName,
                         std::optional<PrinterSettingsRecord>& record);
bool EditPrinterSettingsForEntry(QWidget* window, const std::string& entry,
                                 std::optional<PrinterSettingsRecord>& record);

// The hooks the set-up runs through; tests replace the dialog.
struct PrinterSetupHooks {
    // Shows the page set-up for the printer, started from the record; true on OK, with the record
    // then holding the chosen settings.
    bool (*runDialog)(QWidget* window, const std::string& printerName,
                      PrinterSettingsRecord& record) = nullptr;
};
PrinterSetupHooks& PrinterSetup();

extern std::string PrinterSelectName;

class TFormPrintSetup : public QDialog {
    Q_OBJECT
public:
    TFormPrintSetup(QWidget* owner, const QString& caption, std::string* name,
                    std::optional<PrinterSettingsRecord>* record);
    QListWidget* ListBox1 = nullptr;
    QToolButton* SpeedButtonSetup = nullptr;

protected:
    void done(int result) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SpeedButtonSetupClick();
    std::string* name_;
    std::optional<PrinterSettingsRecord>* record_;
};

// Runs "Printer Select" modally; the chosen printer's name lands in PrinterSelectName.
bool ShowPrinterSelect(QWidget* owner);
