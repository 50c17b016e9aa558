/*
 * Lists the CUPS queues as "name on device" rows, lets the user pick one and runs a page set-up
 * whose result is held in a PrinterSettingsRecord, which can be kept as a small binary file. The
 * dialog writes straight into the caller's name and record: while it is open the name may hold a
 * whole row, and done() cuts it back to the queue name. Set-up goes through the hook in
 * PrinterSetup(). The encoder and decoder share fixed byte offsets and must be changed together.
 */
#include "viewer/PrinterSelect.h"

#include "base/Files.h"
#include "base/Settings.h"
#include "base/Text.h"
#include "base/TextTime.h"
#include "base/ui/FormAppearance.h"
#include "base/ui/FormTranslate.h"
#include "machine/ui/ConfigProfiles.h"
#include "viewer/CupsLibrary.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

std::string PrinterSelectName;

namespace {

// Includes the terminating NUL, so a stored name has at most 127 bytes; the two 16-bit sizes
// follow at offset 128.
constexpr size_t kNameBytes = 128;

// memcpy lets a value sit at any offset without alignment concerns. There is no bounds check: out
// must already reach at + sizeof value. Callers spell out T because it fixes the width of the
// field.
template <typename T> void Put(std::vector<uint8_t>& out, size_t at, T value) {
    std::memcpy(out.data() + at, &value, sizeof value);
}
template <typename T> T Get(std::span<const uint8_t> in, size_t at) {
    T value;
    std::memcpy(&value, in.data() + at, sizeof value);
    return value;
}

// Size and orientation are handed to Qt only when the record states them, so a blank record leaves
// the printer's own defaults in the dialog. The record is written only after OK; on cancel it
// stays as it came.
bool RunQtPageSetup(QWidget* window, const std::string& printerName, PrinterSettingsRecord& record) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setPrinterName(QString::fromStdString(printerName));
    if (record.paperWidthMm > 0 && record.paperHeightMm > 0)
        printer.setPageSize(QPageSize(QSizeF(record.paperWidthMm, record.paperHeightMm),
                                      QPageSize::Millimeter, QString::fromStdString(record.pageSizeName)));
    if (record.orientation == 1)
        printer.setPageOrientation(QPageLayout::Landscape);
    QPageSetupDialog dialog(&printer, window);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // QPageSize is not turned by the orientation: A4 landscape still reads 210 x 297 mm here, and
    // only the orientation field tells the difference.
    const QSizeF mm = printer.pageLayout().pageSize().size(QPageSize::Millimeter);
    record.deviceName = printerName;
    record.paperWidthMm = mm.width();
    record.paperHeightMm = mm.height();
    record.pageSizeName = printer.pageLayout().pageSize().name().toStdString();
    record.orientation = printer.pageLayout().orientation() == QPageLayout::Landscape ? 1 : 2;
    record.resolutionX = record.resolutionY = printer.resolution();
    return true;
}

} // namespace

// Returned by reference to one static object, so a runDialog assigned here is used by later
// EditPrinterSettings calls.
PrinterSetupHooks& PrinterSetup() {
    static PrinterSetupHooks hooks{&RunQtPageSetup};
    return hooks;
}

// Without the CUPS library the list is simply empty, the same result as having no queues.
std::vector<PrinterDestination> ListPrinterDestinations() {
    std::vector<PrinterDestination> list;
    const CupsLibrary* cups = Cups();
    if (cups == nullptr)
        return list;
    cups_dest_t* dests = nullptr;
    const int n = cups->getDests2(CUPS_HTTP_DEFAULT, &dests);
    for (int i = 0; i < n; ++i) {
        // An instance is a saved set of options for a queue that is listed anyway; skipping it
        // avoids a second row with the same name.
        if (dests[i].instance != nullptr)
            continue;
        PrinterDestination d;
        d.name = dests[i].name != nullptr ? dests[i].name : "";
        // The returned text belongs to dests, so it is copied into the string before freeDests
        // releases it. An option that is absent leaves the field empty.
        if (const char* uri = cups->getOption("device-uri", dests[i].num_options, dests[i].options))
            d.deviceUri = uri;
        if (const char* model =
                cups->getOption("printer-make-and-model", dests[i].num_options, dests[i].options))
            d.makeAndModel = model;
        if (!d.name.empty())
            list.push_back(std::move(d));
    }
    cups->freeDests(n, dests);
    return list;
}

// Rows keep the order of the destinations, so the selected index fits both. The name is compared
// exactly, letter case included: with queues A, B, C and current "B" the selection is 1, with "b"
// it is 0.
PrinterListRows BuildPrinterList(const std::vector<PrinterDestination>& destinations,
                                 const std::string& current) {
    PrinterListRows out;
    int32_t selected = 0;
    for (size_t i = 0; i < destinations.size(); ++i) {
        if (!current.empty() && destinations[i].name == current)
            selected = int32_t(i);
        out.rows.push_back(destinations[i].name + " on " + destinations[i].deviceUri);
    }
    out.selected = out.rows.empty() ? -1 : std::min<int32_t>(selected, int32_t(out.rows.size()) - 1);
    return out;
}

// "Laser on usb:1" has " on " at position 5 and gives "Laser". A bare queue name has no such
// separator and gives an empty string, which done() relies on to tell a row from a name.
std::string PrinterNameOfEntry(const std::string& entry) {
    const int at = FindTextNoCase(entry, " on ");
    if (at < 1)
        return {};
    return entry.substr(0, size_t(at));
}

// The buffer starts zeroed, which supplies the name's padding and its final NUL. A page size name
// of "A4" gives 162 bytes, with 160 stored at offset 128 and 2 at offset 130.
std::vector<uint8_t> EncodePrinterSettings(const PrinterSettingsRecord& record) {
    // The count is stored in 16 bits; a longer text would wrap it and the decoder would then
    // refuse the record for its length.
    const std::string extra = record.pageSizeName.substr(0, 0xFFFF);
    std::vector<uint8_t> out(kPrinterSettingsFixedSize + extra.size(), 0);
    std::memcpy(out.data(), record.deviceName.data(), std::min(record.deviceName.size(), kNameBytes - 1));
    Put<uint16_t>(out, 128, uint16_t(kPrinterSettingsFixedSize));
    Put<uint16_t>(out, 130, uint16_t(extra.size()));
    Put<int32_t>(out, 132, record.orientation);
    Put<int32_t>(out, 136, record.resolutionX);
    Put<int32_t>(out, 140, record.resolutionY);
    Put<double>(out, 144, record.paperWidthMm);
    Put<double>(out, 152, record.paperHeightMm);
    std::memcpy(out.data() + kPrinterSettingsFixedSize, extra.data(), extra.size());
    return out;
}

std::optional<PrinterSettingsRecord> DecodePrinterSettings(std::span<const uint8_t> bytes) {
    // Must come before the Get calls, which read at offsets up to 159 without a check of their
    // own.
    if (bytes.size() < kPrinterSettingsFixedSize)
        return std::nullopt;
    const size_t fixed = Get<uint16_t>(bytes, 128), extra = Get<uint16_t>(bytes, 130);
    // The length has to match exactly: 162 bytes stating 160 and 2 pass, while one byte cut off or
    // appended fails.
    if (fixed != kPrinterSettingsFixedSize || bytes.size() != fixed + extra)
        return std::nullopt;
    PrinterSettingsRecord r;
    const auto* name = reinterpret_cast<const char*>(bytes.data());
    // strnlen stops at the field's end, so a name stored without a NUL does not run on into the
    // sizes.
    r.deviceName.assign(name, strnlen(name, kNameBytes));
    r.orientation = Get<int32_t>(bytes, 132);
    r.resolutionX = Get<int32_t>(bytes, 136);
    r.resolutionY = Get<int32_t>(bytes, 140);
    r.paperWidthMm = Get<double>(bytes, 144);
    r.paperHeightMm = Get<double>(bytes, 152);
    r.pageSizeName.assign(reinterpret_cast<const char*>(bytes.data() + fixed), extra);
    return r;
}

bool SaveDevModeFile(const std::string& fileName, const std::optional<PrinterSettingsRecord>& record) {
    if (!IsBareFileName(fileName))
        return false;
    const std::string path = GetDataPath(fileName);
    if (path.empty())
        return false;
    // Happens before the record is tested, so saving without a record clears the stored settings.
    // A false result therefore does not mean that the old file is still there.
    DeleteFileForced(path);
    if (!record)
        return false;
    const std::vector<uint8_t> bytes = EncodePrinterSettings(*record);
    return WriteFileBytes(path, bytes.data(), int64_t(bytes.size()));
}

bool LoadDevModeFile(const std::string& fileName, std::optional<PrinterSettingsRecord>& record,
                     const std::string& printerName) {
    // Emptied first, so that every false return leaves the caller without a record from an earlier
    // load.
    record.reset();
    if (!IsBareFileName(fileName))
        return false;
    const std::string path = GetDataPath(fileName);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::optional<PrinterSettingsRecord> r = DecodePrinterSettings(bytes);
    // An empty printerName matches no record, so a load with one also ends in deleting the file.
    if (r && !printerName.empty() && StrEqualNoCase(r->deviceName, printerName)) {
        record = std::move(r);
        return true;
    }
    DeleteFileForced(path);
    return false;
}

// Only device is cleared at the start; driver and port are written on success alone, so they keep
// their old contents when this returns false.
bool GetPrinterDeviceEntry(const std::string& printerName, std::string& device, std::string& driver,
                           std::string& port) {
    device.clear();
    std::string name = printerName;
    if (const CupsLibrary* cups = Cups(); name.empty() && cups != nullptr) {
        cups_dest_t* dests = nullptr;
        const int n = cups->getDests2(CUPS_HTTP_DEFAULT, &dests);
        // A null name and instance ask CUPS for the default destination. Its name is copied before
        // the list is freed.
        if (cups_dest_t* d = cups->getDest(nullptr, nullptr, n, dests); d != nullptr && d->name != nullptr)
            name = d->name;
        cups->freeDests(n, dests);
    }
    if (name.empty())
        return false;
    for (const PrinterDestination& d : ListPrinterDestinations()) {
        if (d.name != name)
            continue;
        if (d.makeAndModel.empty() || d.deviceUri.empty())
            return false;
        device = d.name;
        driver = d.makeAndModel;
        port = d.deviceUri;
        return true;
    }
    return false;
}

// Runs at most two rounds. With a record, a first cancel empties it and the second round starts
// from blank settings; a second cancel returns false with the record still empty. Without a
// record, one cancel ends it.
bool EditPrinterSettings(QWidget* window, const std::string& printerName,
                         std::optional<PrinterSettingsRecord>& record) {
    if (printerName.empty() || PrinterSetup().runDialog == nullptr)
        return false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The dialog edits a copy, so a cancelled round cannot leave the caller's record half
        // changed.
        PrinterSettingsRecord working = record ? *record : PrinterSettingsRecord{};
        working.deviceName = printerName;
        const bool hadRecord = record.has_value();
        if (PrinterSetup().runDialog(window, printerName, working)) {
            record = std::move(working);
            return true;
        }
        if (!hadRecord)
            return false;
        // A stored record the user cancels on is dropped; the dialog is offered once more without.
        record.reset();
    }
    return false;
}

// Expects a whole list row; a bare printer name yields an empty name and returns false without
// showing a dialog.
bool EditPrinterSettingsForEntry(QWidget* window, const std::string& entry,
                                 std::optional<PrinterSettingsRecord>& record) {
    const std::string name = PrinterNameOfEntry(entry);
    if (name.empty())
        return false;
    return EditPrinterSettings(window, name, record);
}

// name and record stay the caller's and must outlive the form; either may be null. The incoming
// name selects the starting row.
TFormPrintSetup::TFormPrintSetup(QWidget* owner, const QString& caption, std::string* name,
                                 std::optional<PrinterSettingsRecord>* record)
    : QDialog(owner), name_(name), record_(record) {
    setObjectName("TFormPrintSetup");
    setWindowTitle("Printer setup");
    auto* root = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel("Printer's:", this));
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName("ListBox1");
    ListBox1->setMinimumSize(312, 190);
    left->addWidget(ListBox1);
    root->addLayout(left, 1);
    SpeedButtonSetup = new QToolButton(this);
    SpeedButtonSetup->setObjectName("SpeedButtonSetup");
    SpeedButtonSetup->setText("Setup");
    SpeedButtonSetup->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    SpeedButtonSetup->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    SpeedButtonSetup->setFixedSize(74, 56);
    auto* right = new QVBoxLayout;
    right->addSpacing(20);
    right->addWidget(SpeedButtonSetup);
    right->addStretch();
    root->addLayout(right);
    TranslateForm(this);
    ApplyFormAppearance(this);
    // Set after the translation and appearance passes, so the caller's caption replaces the
    // default title.
    setWindowTitle(caption);
    const PrinterListRows rows = BuildPrinterList(ListPrinterDestinations(), name_ != nullptr ? *name_ : "");
    for (const std::string& r : rows.rows)
        ListBox1->addItem(QString::fromStdString(r));
    if (rows.selected >= 0)
        ListBox1->setCurrentRow(rows.selected);
    SpeedButtonSetup->setEnabled(ListBox1->currentRow() >= 0);
    // Settings belong to one printer, so a click on a row drops them, even on the row already
    // selected. A double click sends a click first, so its set-up starts from a blank record.
    connect(ListBox1, &QListWidget::itemClicked, this, [this] {
        if (record_ != nullptr)
            record_->reset();
        SpeedButtonSetup->setEnabled(ListBox1->currentRow() >= 0);
    });
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, [this] {
        if (ListBox1->currentRow() < 0)
            QApplication::beep();
        else
            SpeedButtonSetupClick();
    });
    connect(SpeedButtonSetup, &QToolButton::clicked, this, [this] { SpeedButtonSetupClick(); });
}

// Stores the whole row in the caller's name, because EditPrinterSettingsForEntry cuts the name out
// itself; done() later shortens the stored text.
void TFormPrintSetup::SpeedButtonSetupClick() {
    if (ListBox1->currentRow() < 0 || name_ == nullptr || record_ == nullptr)
        return;
    *name_ = ListBox1->currentItem()->text().toStdString();
    EditPrinterSettingsForEntry(this, *name_, *record_);
}

// Qt routes both accept and reject through here, so closing with Escape also stores the selected
// printer. With no row selected the name may already be bare; the parse then gives nothing and the
// name is left alone.
void TFormPrintSetup::done(int result) {
    if (name_ != nullptr) {
        if (ListBox1->currentRow() >= 0)
            *name_ = ListBox1->currentItem()->text().toStdString();
        if (const std::string printer = PrinterNameOfEntry(*name_); !printer.empty())
            *name_ = printer;
    }
    QDialog::done(result);
}

void TFormPrintSetup::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

// The settings record lives only as long as this call, so just the name outlasts it. The result is
// true however the dialog was closed.
bool ShowPrinterSelect(QWidget* owner) {
    std::optional<PrinterSettingsRecord> record;
    TFormPrintSetup form(owner, "Printer Select", &PrinterSelectName, &record);
    form.exec();
    return true;
}
