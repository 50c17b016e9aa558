/*
 * Edits the machine setup through controls generated from the table of SetupEditorControls, which
 * are found again by name. Values travel through model_: loading or importing fills it and
 * ShowValues puts it into the controls, while saving reads the controls back into it first. Each
 * camera has a device list whose choice fills its name, path and format list, and a format list
 * whose choice fills size, frame rate and compression. Rows of the camera lists are indexes into
 * VideoDeviceList, so both must be filled together and keep the same order.
 */
#include "forms/TFormSV7Setup.h"

#include "base/MessagePumps.h"
#include "base/Settings.h"
#include "base/Text.h"
#include "base/ui/DialogButton.h"
#include "base/ui/FormAppearance.h"
#include "base/ui/FormTranslate.h"
#include "base/ui/WindowHelpers.h"
#include "board/DrawLayer.h"
#include "board/ViewState.h"
#include "platform/MessageBox.h"
#include "vision/CaptureCamera.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Groups of the control table by column.
const std::vector<std::vector<std::string>> Columns = {
    {"Machine"},        {"Nozzle holders", "Dispenser"}, {"Pick && Place", "Kinematics"},
    {"Camera 1 (top)"}, {"Camera 2 (bottom)"},
};

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

// The order matters: translation and appearance need the controls to exist, and the camera lists
// must be filled before ShowValues selects in them by index. The change count is reset last, so
// that setting up does not count as an edit.
TFormSV7Setup::TFormSV7Setup(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("TFormSV7Setup"));
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
    BuildControls();
    TranslateForm(this);
    ApplyFormAppearance(this);
    const ViewState& desk = LiveViewState;
    // The model gets the desk's size without its margins: a width of 400 with 10 on either side
    // gives 380. Without a known desk the model keeps its own values.
    if (desk.DeskWidth > 0) {
        model_.deskX = desk.DeskWidth - DeskMarginLeft - DeskMarginRight;
        model_.deskY = desk.DeskHeight - DeskMarginBottom - DeskMarginTop;
        model_.deskZ = desk.DeskZ;
    }
    const QDate today = QDate::currentDate();
    model_.today = {today.day(), today.month(), today.year()};
    FillCameraLists();
    LoadSetupEditor(model_);
    ShowValues();
    model_.changeCount = 0;
}

TFormSV7Setup::~TFormSV7Setup() = default;

// Null for a name that is not in the table. The callers that cast the result use it unchecked, so
// the names they spell out must stay in the table with the matching kind of control.
QWidget* TFormSV7Setup::Control(const std::string& name) const {
    const auto it = controls_.find(name);
    return it == controls_.end() ? nullptr : it->second;
}

void TFormSV7Setup::BuildControls() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 6, 6, 6);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(scroll);
    auto* columns = new QHBoxLayout(page);
    columns->setContentsMargins(0, 0, 0, 0);
    // Forms by group title, so the table may list its controls in any order of groups. A group
    // that is missing from Columns makes at() throw.
    std::map<std::string, QFormLayout*> groups;
    for (const auto& column : Columns) {
        auto* box = new QVBoxLayout;
        for (const std::string& group : column) {
            auto* g = new QGroupBox(Q(group), page);
            auto* form = new QFormLayout(g);
            form->setContentsMargins(6, 4, 6, 4);
            form->setVerticalSpacing(3);
            form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
            groups[group] = form;
            box->addWidget(g);
        }
        box->addStretch(1);
        columns->addLayout(box, 1);
    }
    for (const SetupControlSpec& spec : SetupEditorControls()) {
        QFormLayout* form = groups.at(spec.group);
        QWidget* w = nullptr;
        switch (spec.kind) {
        case SetupControlKind::Edit: {
            auto* e = new QLineEdit(page);
            // The limit holds for loaded text as well as for typing: QLineEdit cuts what setText
            // gives it.
            if (spec.name == "EditSerialNumber")
                e->setMaxLength(11);
            w = e;
            break;
        }
        case SetupControlKind::Combo:
        case SetupControlKind::List: {
            auto* c = new QComboBox(page);
            // A Combo accepts typed text, a List only its items. ReadControls and ShowValues tell
            // the two apart by this flag.
            c->setEditable(spec.kind == SetupControlKind::Combo);
            for (const std::string& item : spec.items)
                c->addItem(Q(item));
            // Only an editable combo has a line edit, so this control has to stay of kind Combo.
            if (spec.name == "ComboBoxMachineName")
                c->lineEdit()->setMaxLength(19);
            c->setMaxVisibleItems(32);
            // Sized by a minimum of 6 characters instead of by the longest item; otherwise a long
            // camera name and device path would stretch the whole column.
            c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            c->setMinimumContentsLength(6);
            w = c;
            break;
        }
        case SetupControlKind::Check:
            w = new QCheckBox(Q(spec.label), page);
            break;
        }
        w->setObjectName(Q(spec.name));
        controls_[spec.name] = w;
        // A check box carries its label itself and takes the whole row.
        if (spec.kind == SetupControlKind::Check)
            form->addRow(w);
        else
            form->addRow(Q(spec.label), w);
    }
    // The clear buttons are not in the control table, so they are kept in clearButtons_ and
    // Control() does not find them. The handlers capture the camera number by value, as the loop
    // variable is gone when they run.
    for (int camera = 0; camera < 2; ++camera) {
        const std::string n = camera == 0 ? "1" : "2";
        auto* clear = new QToolButton(page);
        clear->setObjectName(Q("TntSpeedButtonCam" + n + "ClearUndistortionCalibrationMatrix"));
        clear->setText(QStringLiteral("Clear Undist. Cal. Matrix"));
        clear->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        groups.at(camera == 0 ? "Camera 1 (top)" : "Camera 2 (bottom)")->addRow(clear);
        clearButtons_[camera] = clear;
        connect(clear, &QToolButton::clicked, this, [this, camera] { ClearCalibrationClick(camera); });
        connect(static_cast<QComboBox*>(Control("ComboBoxCam" + n + "Cam")), &QComboBox::currentIndexChanged,
                this, [this, camera] { CameraChange(camera); });
        connect(static_cast<QComboBox*>(Control("ComboBoxCam" + n + "Formats")),
                &QComboBox::currentIndexChanged, this, [this, camera] { FormatsChange(camera); });
    }
    // textEdited comes from the user's typing only, so ShowValues can set the number without
    // counting a change.
    connect(static_cast<QLineEdit*>(Control("EditSerialNumber")), &QLineEdit::textEdited, this,
            &TFormSV7Setup::EditSerialNumberChange);
    // The page is handed over once its layout is complete; a layout added later would leave it
    // invisible.
    scroll->setWidget(page);
    outer->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    auto button = [&](const char* name, const char* text) {
        return MakeDialogButton(this, name, text, buttons, 30);
    };
    QToolButton* today = button("TntSpeedButtonToday", "Today");
    QToolButton* import = button("TntSpeedButtonImport", "Import");
    import->setToolTip(QStringLiteral("Import SV7Setup data"));
    buttons->addStretch(1);
    QToolButton* save = button("TntSpeedButtonSave", "Save");
    QToolButton* cancel = button("TntSpeedButtonCancel", "Cancel");
    outer->addLayout(buttons);
    connect(today, &QToolButton::clicked, this, &TFormSV7Setup::TntSpeedButtonTodayClick);
    connect(import, &QToolButton::clicked, this, &TFormSV7Setup::TntSpeedButtonImportClick);
    connect(save, &QToolButton::clicked, this, &TFormSV7Setup::TntSpeedButtonSaveClick);
    connect(cancel, &QToolButton::clicked, this, &TFormSV7Setup::TntSpeedButtonCancelClick);

    // The client area the editor wants, within the screen; the columns scroll when it is smaller.
    QSize size(1081, 748);
    // The 16 and 40 leave room for the window frame. An available area of 1024 x 768 allows 1008 x
    // 728, so both sides of the wanted size shrink.
    if (const QScreen* s = screen())
        size = size.boundedTo(s->availableGeometry().size() - QSize(16, 40));
    resize(size);
}

// Devices are enumerated only when the shared list is empty; closeEvent empties it, so that a
// later fill looks for cameras afresh.
void TFormSV7Setup::FillCameraLists() {
    if (VideoDeviceList.empty())
        EnumerateVideoDevices();
    model_.cameraItems.clear();
    for (const VideoDeviceRecord& d : VideoDeviceList)
        model_.cameraItems.push_back(FormatText("%s [%s]", d.friendlyName.c_str(), d.devicePath.c_str()));
    for (int camera = 0; camera < 2; ++camera) {
        auto* list = static_cast<QComboBox*>(Control(camera == 0 ? "ComboBoxCam1Cam" : "ComboBoxCam2Cam"));
        // Clearing the list and adding its first item both change the current index. Unblocked,
        // that would run CameraChange and overwrite the stored camera name and path.
        const QSignalBlocker quiet(list);
        list->clear();
        for (const std::string& item : model_.cameraItems)
            list->addItem(Q(item));
    }
}

// Fills a camera's format list from the device at that row of VideoDeviceList. Without a valid
// row, a backend or formats the list stays empty; cameraFormats_ then keeps its old content, but
// an empty list has index -1, which FormatsChange ignores.
void TFormSV7Setup::FillFormatList(int device, int camera) {
    auto* list =
        static_cast<QComboBox*>(Control(camera == 0 ? "ComboBoxCam1Formats" : "ComboBoxCam2Formats"));
    const QSignalBlocker quiet(list);
    list->clear();
    if (device < 0 || device >= int(VideoDeviceList.size()))
        return;
    // The chosen device itself, by its whole path: an id match by prefix could take another.
    const std::shared_ptr<CaptureBackend> backend = GetCaptureBackend();
    // Enumerated again because the backend opens a CaptureDeviceInfo, while VideoDeviceList holds
    // records of another type.
    std::vector<CaptureDeviceInfo> devices;
    if (!backend || !backend->EnumerateDevices(&devices))
        return;
    for (const CaptureDeviceInfo& d : devices) {
        if (d.devicePath != VideoDeviceList[device].devicePath)
            continue;
        // The source is held just to read its formats and is released on return.
        const std::unique_ptr<CaptureSource> source = backend->Open(d);
        const std::vector<CaptureFormatInfo> formats =
            source ? source->Formats() : std::vector<CaptureFormatInfo>{};
        if (formats.empty())
            return;
        // Rows of the list and entries here share their index, by which FormatsChange finds the
        // chosen format.
        cameraFormats_[camera] = formats;
        for (const CaptureFormatInfo& f : formats) {
            // Frame time is in units of 100 ns: 333333 gives 30.0 frames per second. An unknown
            // time of 0 gives 0 instead of a division by zero.
            const double fps = f.avgTimePerFrame > 0 ? 1e7 / double(f.avgTimePerFrame) : 0.0;
            list->addItem(Q(CaptureFormatText(f.width, f.height, f.fourcc, fps)));
        }
        return;
    }
}

// Puts the model into the controls in two passes: first everything the table's values settle
// directly, then the format lists, whose items depend on the chosen camera. Signals are blocked
// and loading is set, so the stored size, rate and compression are not replaced by those of a
// listed format.
void TFormSV7Setup::ShowValues() {
    model_.loading = true;
    setWindowTitle(Q(model_.caption));
    const SetupEditorValues& v = model_.values;
    for (const SetupControlSpec& spec : SetupEditorControls()) {
        QWidget* w = Control(spec.name);
        const QSignalBlocker quiet(w);
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            e->setText(Q(v.Text(spec.name)));
            e->setCursorPosition(0); // long names and ids show their start
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            // A typed text need not be among the items, so an editable combo is set by text and a
            // fixed one by index. The format lists are left to the second pass.
            if (c->isEditable())
                c->setEditText(Q(v.Text(spec.name)));
            else if (spec.name.find("Formats") == std::string::npos)
                c->setCurrentIndex(v.Index(spec.name));
        } else if (auto* b = qobject_cast<QCheckBox*>(w))
            b->setChecked(v.Checked(spec.name));
    }
    for (int camera = 0; camera < 2; ++camera) {
        const std::string n = camera == 0 ? "1" : "2";
        // CameraChange did not run for the blocked camera list, so its formats are fetched here.
        FillFormatList(v.Index("ComboBoxCam" + n + "Cam"), camera);
        auto* formats = static_cast<QComboBox*>(Control("ComboBoxCam" + n + "Formats"));
        const QSignalBlocker quiet(formats);
        // The stored format is looked up by text without regard to case. When the camera does not
        // offer it, findText gives -1 and nothing is selected.
        formats->setCurrentIndex(
            formats->findText(Q(v.Text("ComboBoxCam" + n + "Formats")), Qt::MatchFixedString));
        // The button's state and caption come from the model under the button's own name.
        const std::string clear = "TntSpeedButtonCam" + n + "ClearUndistortionCalibrationMatrix";
        clearButtons_[camera]->setEnabled(v.Checked(clear));
        clearButtons_[camera]->setText(Q(v.Text(clear)));
    }
    model_.loading = false;
}

SetupEditorValues TFormSV7Setup::ReadControls() const {
    SetupEditorValues v;
    for (const SetupControlSpec& spec : SetupEditorControls()) {
        QWidget* w = Control(spec.name);
        if (auto* e = qobject_cast<QLineEdit*>(w))
            v.text[spec.name] = e->text().toStdString();
        else if (auto* c = qobject_cast<QComboBox*>(w)) {
            v.text[spec.name] = c->currentText().toStdString();
            // The current index of an editable combo may not belong to the typed text, so the text
            // is looked up; -1 means that it is none of the items.
            v.index[spec.name] = c->isEditable() ? c->findText(c->currentText()) : c->currentIndex();
        } else if (auto* b = qobject_cast<QCheckBox*>(w))
            v.checked[spec.name] = b->isChecked();
    }
    return v;
}

// When saving fails the dialog stays open with its controls unchanged, so the user can try again.
void TFormSV7Setup::TntSpeedButtonSaveClick() {
    model_.values = ReadControls();
    if (SaveSetupEditor(model_)) {
        accept();
        return;
    }
    platform::ShowMessageBox("Write to flash error!", "VkPNP -> Fatal Error", platform::MsgButtons::Ok,
                             platform::MsgIcon::Error);
}

void TFormSV7Setup::TntSpeedButtonCancelClick() {
    reject();
}

// The import works on the model, not on what stands in the controls, so a success replaces edits
// that were not saved. A failure leaves the controls alone.
bool TFormSV7Setup::ImportFile(const std::string& path) {
    if (!ImportSetupFile(model_, path))
        return false;
    FillCameraLists();
    ShowValues();
    return true;
}

void TFormSV7Setup::TntSpeedButtonImportClick() {
    QFileDialog dialog(this, QStringLiteral("Import SV7Setup file"), Q(GetDataPath("CalData")),
                       QStringLiteral("*.SV7Setup (*.SV7Setup)"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("SV7Setup"));
    ShowFileColumnsWhole(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    ImportFile(dialog.selectedFiles().front().toStdString());
}

// Changes the field only; the date reaches the model when Save reads the controls.
void TFormSV7Setup::TntSpeedButtonTodayClick() {
    const QDate today = QDate::currentDate();
    static_cast<QLineEdit*>(Control("EditDate"))
        ->setText(Q(FormatSetupDate({today.day(), today.month(), today.year()})));
}

void TFormSV7Setup::EditSerialNumberChange() {
    ++model_.changeCount;
}

// The VidPid field takes the device's whole path, the same key by which FillFormatList finds the
// device. Refilling the formats is silent, so size, frame rate and compression keep their values
// until a format is picked.
void TFormSV7Setup::CameraChange(int camera) {
    const std::string n = camera == 0 ? "1" : "2";
    const int device = static_cast<QComboBox*>(Control("ComboBoxCam" + n + "Cam"))->currentIndex();
    if (device < 0 || device >= int(VideoDeviceList.size()))
        return;
    static_cast<QLineEdit*>(Control("EditCam" + n + "Name"))
        ->setText(Q(VideoDeviceList[device].friendlyName));
    static_cast<QLineEdit*>(Control("EditCam" + n + "VidPid"))
        ->setText(Q(VideoDeviceList[device].devicePath));
    FillFormatList(device, camera);
}

void TFormSV7Setup::FormatsChange(int camera) {
    // While the model is being shown, its stored values take precedence over those of the listed
    // format.
    if (model_.loading)
        return;
    const std::string n = camera == 0 ? "1" : "2";
    const int i = static_cast<QComboBox*>(Control("ComboBoxCam" + n + "Formats"))->currentIndex();
    if (i < 0 || i >= int(cameraFormats_[camera].size()))
        return;
    const CaptureFormatInfo& f = cameraFormats_[camera][i];
    static_cast<QLineEdit*>(Control("EditCam" + n + "Width"))->setText(QString::number(f.width));
    static_cast<QLineEdit*>(Control("EditCam" + n + "Height"))->setText(QString::number(f.height));
    static_cast<QLineEdit*>(Control("EditCam" + n + "FrameRate"))
        ->setText(f.avgTimePerFrame > 0 ? Q(FormatText("%.1f", 1e7 / double(f.avgTimePerFrame))) : QString());
    // The four-character code is cut out of the formatted text, so this depends on where
    // CaptureFormatText puts it for a size of 0 by 0; a change of that layout has to be followed
    // here.
    const std::string code = CaptureFormatText(0, 0, f.fourcc, 0).substr(6, 4);
    // 0 and 1 are rows of the compression list and must match the order of its items in the table.
    // For another code the selection is cleared.
    static_cast<QComboBox*>(Control("ComboBoxCam" + n + "Compression"))
        ->setCurrentIndex(code == "MJPG"   ? 0
                          : code == "YUY2" ? 1
                                           : -1);
}

void TFormSV7Setup::ClearCalibrationClick(int camera) {
    ClearCalibrationEntries(camera);
}

void TFormSV7Setup::closeEvent(QCloseEvent* event) {
    // The formats belong to the listed devices and are dropped along with them.
    ClearVideoDeviceList();
    cameraFormats_ = {};
    QDialog::closeEvent(event);
}
