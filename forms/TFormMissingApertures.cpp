/*
 * Lets the user give shapes and sizes to the D-codes a Gerber layer uses but does not define,
 * converts the layer with them and previews the outcome. The list is drawn by a delegate calling
 * back into the form, and one set of editors moves to the selected row. Edits go to model_, which
 * counts them; leaving the row or pressing Enter with a count above zero converts the layer. A
 * conversion reloads the preview, and only a layer that renders becomes resultPath_. Accepting
 * finishes the conversion on the way out, in done().
 */
#include "forms/TFormMissingApertures.h"
#include "forms/TFormExtraSettings.h"

#include "ui_TFormMissingApertures.h"

#include "base/Files.h"
#include "base/Memory.h"
#include "base/Settings.h"
#include "base/ui/FormAppearance.h"
#include "base/ui/FormPlacementUi.h"
#include "base/ui/FormTranslate.h"
#include "base/ui/WindowHelpers.h"
#include "formats/GcodeProgramWriter.h"
#include "formats/Gerber.h"
#include "formats/GerberRaster.h"
#include "machine/ui/TextWindows.h"
#include "platform/MessageBox.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTimer>

#include <cmath>

// Folder in which the file pickers open. Being global it is shared by the dialogs of the process:
// the constructor sets it, and a file picked for import, export or viewing replaces it.
std::string LastApertureFolder;

namespace {

// The editors are 4 pixels lower than a row and start 2 below its top, so 2 + 17 + 2 fills the 21
// exactly.
constexpr int32_t RowHeight = 21;
constexpr int32_t PreviewDpi = 200;
// Section widths and their limits: "D code", "Shape", "Param1" ... "Param4".
constexpr int32_t SectionWidths[6] = {50, 120, 130, 130, 125, 125};

QFont ListFont() {
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    f.setBold(true);
    return f;
}

QString Format3(double v) {
    return QString::asprintf("%.3f", v);
}

// Hands the painting to the form, which knows the entries, the selection and the header positions.
// The item's own text is not drawn.
class RowDelegate : public QStyledItemDelegate {
public:
    explicit RowDelegate(TFormMissingApertures* form) : QStyledItemDelegate(form), form_(form) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        form_->ListBoxAperturesDrawItem(painter, option, index.row());
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {100, RowHeight};
    }

private:
    const TFormMissingApertures* form_;
};

// The preview of the converted layer, fitted into its panel.
class PreviewView : public QWidget {
public:
    // Keeps a pointer to the form's image and not a copy, so a new preview needs only an update()
    // of this view. The image must stay at the same address while the view can paint.
    PreviewView(QWidget* parent, const QImage* image) : QWidget(parent), image_(image) {
        setObjectName(QStringLiteral("PaintView"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(255, 255, 255));
        if (image_->isNull())
            return;
        // Leaves 4 pixels on each side of the longer fit. A picture of 2000 by 1000 in a view of
        // 408 by 308 has 400 by 300 to use, becomes 400 by 200 and is drawn at (4, 54).
        const QSize fitted = image_->size().scaled(size() - QSize(8, 8), Qt::KeepAspectRatio);
        if (fitted.isEmpty())
            return;
        // Averaged down from the 1-bit picture, so thin tracks stay visible at any zoom.
        if (cacheKey_ != image_->cacheKey() || cached_.size() != fitted) {
            cached_ = image_->convertToFormat(QImage::Format_RGB32)
                          .scaled(fitted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            // The key changes when the form assigns another image, so smooth scaling is repeated
            // for a new picture or size and not for a plain repaint.
            cacheKey_ = image_->cacheKey();
        }
        p.drawImage(QPoint((width() - cached_.width()) / 2, (height() - cached_.height()) / 2), cached_);
    }

private:
    const QImage* image_;
    QImage cached_;
    qint64 cacheKey_ = 0;
};

} // namespace

// Builds the header, the editors and the status labels by hand, since they must line up with the
// drawn rows. Signals are connected after the initial filling wherever that filling would fire
// them. The form placement is restored before the split is read, because the default split is
// taken from the restored heights.
TFormMissingApertures::TFormMissingApertures(QWidget* owner, const Gerber& gerber,
                                             const std::string& layerPath, ApertureFormatRecord* record,
                                             const std::string& defaultFolder)
    : QDialog(owner), ui(std::make_unique<Ui::TFormMissingApertures>()),
      model_(gerber.UndefinedDCodes(), MissingAperturesModel::FormatOf(gerber), layerPath, record,
             defaultFolder.substr(0, 260)) {
    ui->setupUi(this);
    TranslateForm(this);
    ApplyFormAppearance(this);
    LastApertureFolder = defaultFolder.empty() ? ExtractFolderFromPath(layerPath) : defaultFolder;
    // The default editor for the number format; a caller can replace the function, and an empty
    // one turns the settings button into a no-op.
    editFormat = [this](ApertureFormatRecord& format) { return EditRs274dFormat(this, format); };
    LogPrintf("path=%s\n", LastApertureFolder.c_str());
    if (model_.DroppedCount() > 0)
        LogPrintf("Missing apertures: %i D-codes beyond %i left out\n", model_.DroppedCount(),
                  MissingAperturesModel::MaxEntries);

    const QFont font = ListFont();
    for (QWidget* w :
         {static_cast<QWidget*>(ui->ListBoxApertures), static_cast<QWidget*>(ui->SpeedButtonOK),
          static_cast<QWidget*>(ui->SpeedButtonCANCEL), static_cast<QWidget*>(ui->SpeedButtonImportApertures),
          static_cast<QWidget*>(ui->SpeedButtonExportApertures),
          static_cast<QWidget*>(ui->SpeedButtonViewApertureFile),
          static_cast<QWidget*>(ui->SpeedButtonExtraSettings)})
        w->setFont(font);
    // The button panel is as wide as the widest caption needs (92 pixels at the least).
    int buttonsWidth = 92;
    // Measured after the font has been set above, since the size hint depends on it.
    for (QPushButton* b : ui->PanelButtons->findChildren<QPushButton*>())
        buttonsWidth = std::max(buttonsWidth, b->sizeHint().width());
    ui->PanelButtons->setFixedWidth(buttonsWidth);

    // The header above the list: fixed sections, not clickable.
    auto* headerModel = new QStandardItemModel(0, 6, this);
    headerModel->setHorizontalHeaderLabels({QStringLiteral("D code"), QStringLiteral("Shape"),
                                            QStringLiteral("Param1"), QStringLiteral("Param2"),
                                            QStringLiteral("Param3"), QStringLiteral("Param4")});
    header_ = new QHeaderView(Qt::Horizontal, ui->PanelList);
    header_->setObjectName(QStringLiteral("HeaderControlApertures"));
    header_->setModel(headerModel);
    header_->setSectionsClickable(false);
    header_->setStretchLastSection(false);
    header_->setMinimumSectionSize(30);
    // Sized before sectionResized is connected, so the handler does not run while the editors it
    // places do not exist yet.
    for (int i = 0; i < 6; ++i)
        header_->resizeSection(i, SectionWidths[i]);
    header_->setFixedHeight(header_->fontMetrics().height() + 8);
    ui->LayoutList->insertWidget(0, header_);
    connect(header_, &QHeaderView::sectionResized, this,
            &TFormMissingApertures::HeaderControlAperturesSectionResize);

    // setItemDelegate does not take ownership; the form does, as the delegate's parent.
    ui->ListBoxApertures->setItemDelegate(new RowDelegate(this));
    ui->ListBoxApertures->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The editors are children of the viewport, the coordinate system in which visualItemRect
    // reports the rows.
    QWidget* rows = ui->ListBoxApertures->viewport();
    comboType_ = new QComboBox(rows);
    comboType_->setObjectName(QStringLiteral("ComboBoxType"));
    comboType_->setFont(font);
    comboType_->setFixedSize(110, RowHeight - 4);
    comboType_->hide();
    // The filter catches Enter in the editors before the dialog sees it.
    comboType_->installEventFilter(this);
    for (int k = 0; k < 4; ++k) {
        edits_[size_t(k)] = new QLineEdit(rows);
        edits_[size_t(k)]->setObjectName(QStringLiteral("EditP%1").arg(k + 1));
        edits_[size_t(k)]->setFont(font);
        edits_[size_t(k)]->setFixedSize(60, RowHeight - 4);
        edits_[size_t(k)]->hide();
        edits_[size_t(k)]->installEventFilter(this);
    }
    connect(edits_[0], &QLineEdit::textChanged, this, &TFormMissingApertures::EditP1Change);
    connect(edits_[1], &QLineEdit::textChanged, this, &TFormMissingApertures::EditP2Change);
    connect(edits_[2], &QLineEdit::textChanged, this, &TFormMissingApertures::EditP3Change);
    connect(edits_[3], &QLineEdit::textChanged, this, &TFormMissingApertures::EditP4Change);

    // The view must exist before the panel's filter is installed, because the resize handler uses
    // view_ without a check.
    view_ = new PreviewView(ui->PanelSimpleView, &preview_);
    ui->PanelSimpleView->installEventFilter(this);
    const int widths[4] = {110, 210, 240, 500};
    for (int i = 0; i < 4; ++i) {
        statusPanels_[size_t(i)] = new QLabel(ui->StatusBar);
        statusPanels_[size_t(i)]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        // The last panel takes the rest of the bar, however narrow the window.
        if (i < 3)
            statusPanels_[size_t(i)]->setMinimumWidth(widths[i]);
        ui->StatusBar->addWidget(statusPanels_[size_t(i)], i == 3 ? 1 : 0);
    }
    statusPanels_[0]->setText(QString::fromStdString(ExtractNameFromPath(layerPath)));

    // One item per entry, in the same order, so a list row is also an index into Entries(). The
    // text is a placeholder the delegate does not paint.
    for (size_t i = 0; i < model_.Entries().size(); ++i)
        ui->ListBoxApertures->addItem(QString::number(i));
    for (const ApertureTypeRow& t : ApertureTypeTable)
        comboType_->addItem(QString::fromLatin1(t.name));
    // Connected after the types were added, as the first added item already changes the current
    // index.
    connect(comboType_, &QComboBox::currentIndexChanged, this, &TFormMissingApertures::ComboBoxTypeChange);
    connect(ui->ListBoxApertures, &QListWidget::itemSelectionChanged, this,
            &TFormMissingApertures::ListBoxAperturesClick);
    connect(ui->SpeedButtonOK, &QPushButton::clicked, this, &TFormMissingApertures::SpeedButtonOKClick);
    connect(ui->SpeedButtonCANCEL, &QPushButton::clicked, this,
            &TFormMissingApertures::SpeedButtonCANCELClick);
    connect(ui->SpeedButtonImportApertures, &QPushButton::clicked, this,
            &TFormMissingApertures::SpeedButtonImportAperturesClick);
    connect(ui->SpeedButtonExportApertures, &QPushButton::clicked, this,
            &TFormMissingApertures::SpeedButtonExportAperturesClick);
    connect(ui->SpeedButtonViewApertureFile, &QPushButton::clicked, this,
            &TFormMissingApertures::SpeedButtonViewApertureFileClick);
    connect(ui->SpeedButtonExtraSettings, &QPushButton::clicked, this,
            &TFormMissingApertures::SpeedButtonExtraSettingsClick);

    // The preview of the layer as it stands.
    LoadPreview(layerPath);

    loading_ = true;
    if (ui->ListBoxApertures->count() > 0)
        ui->ListBoxApertures->setCurrentRow(0);
    loading_ = false;
    // Nothing has been edited yet; a count left over would convert the layer at the first change
    // of row.
    model_.ClearModified();

    RestoreFormPlacement(this, "Apertures", false);
    const double defaultSplit = double(ui->PanelBottom->height()) / std::max(1, height());
    // Only remembered here and applied in FormShow. The limits keep either part from taking more
    // than four fifths of the height.
    split_ = std::clamp(ReadMainIniDouble("Apertures", "Split", defaultSplit), 0.2, 0.8);

    ListBoxAperturesClick();
    UpdateSizeText();
    // Queued, so the file is applied from the event loop, after the constructor has returned.
    QMetaObject::invokeMethod(this, &TFormMissingApertures::AutoApplyApertureFile, Qt::QueuedConnection);
}

TFormMissingApertures::~TFormMissingApertures() = default;

// Renders the layer into preview_ and takes its size in inches. On failure preview_ becomes a null
// image, and the callers rely on that to tell whether the file can be used.
void TFormMissingApertures::LoadPreview(const std::string& path) {
    GerberRaster raster;
    raster.Init(path, false);
    MonoRows rows;
    if (!raster.LoadAndRender(PreviewDpi, 0, &rows, false, false, 0) || rows.width <= 0 || rows.height <= 0) {
        preview_ = QImage();
        view_->update();
        return;
    }
    // This image only wraps the buffer of rows, which is gone when the method returns; the copy()
    // below gives preview_ pixels of its own.
    QImage image(rows.bits.data(), rows.width, rows.height, rows.stride, QImage::Format_Mono);
    // Drawn objects are 0 bits on a background of 1 bits.
    image.setColorTable({qRgb(160, 40, 20), qRgb(255, 255, 255)});
    preview_ = image.copy();
    // The raster's limits are in dots, so dividing by its resolution gives inches: 500 dots at 200
    // per inch are 2.5.
    previewWidthInch_ = (raster.maxX - raster.minX) / raster.dotsPerInch;
    previewHeightInch_ = (raster.maxY - raster.minY) / raster.dotsPerInch;
    view_->update();
}

// Converts the layer with the current entries. If the conversion fails, the old preview and
// resultPath_ stay; if the converted file does not render, the preview is emptied and resultPath_
// still keeps its former value.
void TFormMissingApertures::WriteRs274xHeader() {
    if (model_.Convert()) {
        LoadPreview(model_.ConvertedPath());
        if (!preview_.isNull())
            resultPath_ = model_.ConvertedPath();
    }
    UpdateSizeText();
}

void TFormMissingApertures::UpdateSizeText() {
    if (preview_.isNull()) {
        statusPanels_[3]->clear();
        return;
    }
    // Inches become whole micrometres first, then millimetres: 1.23456 inch is 31357.824, rounded
    // to 31358 and shown as 31.358. The inch display leaves the rounding to the format and shows
    // 1.235.
    if (GcodeWriter.metricDisplay)
        statusPanels_[3]->setText(QString::asprintf("%.3f x %.3f mm",
                                                    std::floor(previewWidthInch_ * 25400 + 0.5) / 1000,
                                                    std::floor(previewHeightInch_ * 25400 + 0.5) / 1000));
    else
        statusPanels_[3]->setText(
            QString::asprintf("%.3f\" x %.3f\"", previewWidthInch_, previewHeightInch_));
}

// Paints one row from the entry itself, so a changed value needs only a repaint. The background is
// filled before the range check, which leaves a row without an entry blank.
void TFormMissingApertures::ListBoxAperturesDrawItem(QPainter* p, const QStyleOptionViewItem& option,
                                                     int32_t row) const {
    const bool selected = row == selectedRow_;
    // 15955542 is a colour value with red in its low byte.
    p->fillRect(option.rect, selected ? QColor(0x56, 0x77, 0xF3) : option.palette.color(QPalette::Base));
    p->setPen(selected ? QColor(255, 255, 0) : QColor(0, 0, 0));
    p->setFont(ui->ListBoxApertures->font());
    const auto& entries = model_.Entries();
    if (row < 0 || row >= int32_t(entries.size()))
        return;
    const ApertureEntry& e = entries[size_t(row)];
    const ApertureTypeRow& type = ApertureType(e.type);
    const int32_t top = option.rect.top() + 4;
    const QFontMetrics metrics(p->font());
    // drawText places the baseline, so the ascent is added to make the text begin at top.
    auto text = [&](int32_t x, const QString& s) { p->drawText(x, top + metrics.ascent(), s); };
    // Padded to three digits: code 12 shows as D012.
    text(header_->sectionPosition(0) + 4, QString::asprintf("D%03i", e.dCode));
    text(header_->sectionPosition(1) + 6, QString::asprintf("%s ", type.name));
    const double values[] = {e.p1, e.p2, e.p3, e.p4};
    // Parameter k belongs to header section k + 2, after the code and the shape. PlaceEditors uses
    // the same offset, and both must change together.
    for (int k = 0; k < type.parameterCount; ++k)
        text(header_->sectionPosition(k + 2) + 4,
             QString::asprintf("%s %.3f", type.labels[size_t(k)], values[k]));
}

void TFormMissingApertures::ListBoxAperturesClick() {
    const int32_t row = ui->ListBoxApertures->currentRow();
    // Edits of the row being left are converted first, because ShowEditors below clears the count
    // that tells of them. A selectedRow_ of -1 skips the conversion.
    if (row != selectedRow_ && selectedRow_ >= 0 && model_.Modified() > 0)
        WriteRs274xHeader();
    selectedRow_ = row;
    ShowEditors(row);
    ui->ListBoxApertures->viewport()->update();
}

// Loads a row into the editors and moves them there; a row out of range hides them. The count of
// edits starts again at zero.
void TFormMissingApertures::ShowEditors(int32_t row) {
    const auto& entries = model_.Entries();
    if (row < 0 || row >= int32_t(entries.size())) {
        comboType_->hide();
        for (QLineEdit* e : edits_)
            e->hide();
        return;
    }
    const int32_t type = entries[size_t(row)].type;
    // Keeps the loaded texts from being stored as edits. The model therefore retains its full
    // precision: 0.12345 is shown as 0.123 and stays 0.12345 until the user types.
    loading_ = true;
    comboType_->setCurrentIndex(type);
    comboType_->show();
    for (int k = 0; k < ApertureType(type).parameterCount; ++k)
        edits_[size_t(k)]->setText(Format3(model_.Parameter(row, k)));
    loading_ = false;
    PlaceEditors(row, type);
    model_.ClearModified();
    ui->ListBoxApertures->viewport()->update();
}

// Shows as many edits as the type has parameters and hides the rest, then aligns them with the
// drawn text. Visibility comes first, so it is right even when the list has no item for the row.
void TFormMissingApertures::PlaceEditors(int32_t row, int32_t type) {
    const int32_t n = ApertureType(type).parameterCount;
    for (int k = 0; k < 4; ++k)
        edits_[size_t(k)]->setVisible(k < n);
    QListWidgetItem* item = ui->ListBoxApertures->item(row);
    if (!item)
        return;
    const int32_t y = ui->ListBoxApertures->visualItemRect(item).top() + 2;
    // With the initial widths the shape section starts at 50, so the combo box covers 56 to 166
    // and ends before the first parameter at 170.
    comboType_->move(header_->sectionPosition(1) + 6, y);
    const QFontMetrics metrics(ui->ListBoxApertures->font());
    for (int k = 0; k < n; ++k) {
        // The edit covers the number but leaves its label readable. Text starts 4 pixels into the
        // section, so a label 30 wide in the section at 170 ends at 204 and the edit begins at
        // 206. The metrics must come from the font the rows are drawn with.
        const int32_t label =
            metrics.horizontalAdvance(QString::fromLatin1(ApertureType(type).labels[size_t(k)]));
        edits_[size_t(k)]->move(header_->sectionPosition(k + 2) + label + 6, y);
    }
}

void TFormMissingApertures::HeaderControlAperturesSectionResize(int section, int, int newSize) {
    const int low = section == 0 ? 30 : 100, high = section == 0 ? 80 : 200;
    if (newSize < low || newSize > high) {
        // resizeSection fires this signal again with the allowed width, and that second call moves
        // the editors. Dragging the shape section to 250 sets it back to 200 this way.
        header_->resizeSection(section, std::clamp(newSize, low, high));
        return;
    }
    if (selectedRow_ >= 0 && selectedRow_ < int32_t(model_.Entries().size()))
        PlaceEditors(selectedRow_, model_.Entries()[size_t(selectedRow_)].type);
    ui->ListBoxApertures->viewport()->update();
}

void TFormMissingApertures::ComboBoxTypeChange() {
    // Changes made by ShowEditors, without a selected row or while the box is hidden are not the
    // user's and must not reach the model.
    if (loading_ || selectedRow_ < 0 || !comboType_->isVisible() || comboType_->currentIndex() < 0)
        return;
    // ShowEditors clears the count: a type change alone converts with the next conversion.
    model_.SetType(selectedRow_, comboType_->currentIndex());
    // Another type can have another number of parameters and other labels, so the edits are
    // refilled and placed anew.
    ShowEditors(selectedRow_);
    ui->ListBoxApertures->viewport()->update();
}

// Stores the text of one edit on each change, so half-typed input passes through here too. An
// empty text, "1,5" or "abc" does not parse and counts as 0, and so do "inf" and "nan", which
// parse but are not finite.
void TFormMissingApertures::EditChange(int32_t index) {
    QLineEdit* edit = edits_[size_t(index)];
    if (loading_ || selectedRow_ < 0 || !edit->isVisible())
        return;
    bool ok = false;
    double value = edit->text().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        value = 0;
    model_.SetParameter(selectedRow_, index, value);
    ui->ListBoxApertures->viewport()->update();
}

void TFormMissingApertures::EditP1Change() {
    EditChange(0);
}
void TFormMissingApertures::EditP2Change() {
    EditChange(1);
}
void TFormMissingApertures::EditP3Change() {
    EditChange(2);
}
void TFormMissingApertures::EditP4Change() {
    EditChange(3);
}

void TFormMissingApertures::EditorKeyPress() {
    if (model_.Modified() > 0)
        WriteRs274xHeader();
}

// Watches the preview panel for its size and the five row editors for Enter. A resize returns
// false so that the panel still handles it.
bool TFormMissingApertures::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->PanelSimpleView && event->type() == QEvent::Resize) {
        PanelSimpleViewResize();
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const bool editor =
            watched == comboType_ || std::find(edits_.begin(), edits_.end(), watched) != edits_.end();
        if (editor && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            // Enter converts; it must not also press the dialog's default button.
            EditorKeyPress();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Applies the list file the model names, if there is one, without a message when it is invalid.
// Only a list that was taken closes the dialog, and it does so from a later event, after this
// handler has returned.
void TFormMissingApertures::AutoApplyApertureFile() {
    const std::string path = model_.AutoApplyPath();
    if (path.empty())
        return;
    if (LoadApertureFile(path, false))
        QMetaObject::invokeMethod(this, &TFormMissingApertures::AcceptAndClose, Qt::QueuedConnection);
}

bool TFormMissingApertures::LoadApertureFile(const std::string& path, bool reportErrors) {
    const MissingAperturesModel::ListResult r = model_.ApplyApertureFile(path);
    if (r == MissingAperturesModel::ListResult::Invalid) {
        if (reportErrors)
            platform::ShowMessageBox("Invalid aperture file: '" + path + "'", "VkPNP -> Error!",
                                     platform::MsgButtons::Ok, platform::MsgIcon::Error);
        return false;
    }
    // Converted while the entries are fresh from the file; the selection is dropped only
    // afterwards.
    if (r == MissingAperturesModel::ListResult::Taken)
        WriteRs274xHeader();
    // Cleared before the list's selection changes, so that ListBoxAperturesClick finds no row to
    // leave and does not convert a second time.
    selectedRow_ = -1;
    ui->ListBoxApertures->setCurrentRow(-1);
    // Called directly as well, because the list sends no signal when nothing was selected before.
    ListBoxAperturesClick();
    ui->ListBoxApertures->viewport()->update();
    view_->update();
    // A readable file from which nothing was taken also gives false, but without the error
    // message.
    return r == MissingAperturesModel::ListResult::Taken;
}

bool TFormMissingApertures::SaveApertureFile(const std::string& path) {
    return model_.SaveApertureFile(path);
}

void TFormMissingApertures::AcceptAndClose() {
    SpeedButtonOKClick();
}

void TFormMissingApertures::SpeedButtonOKClick() {
    // Must come before accept(), which runs done() and FormClose, where Accepted() decides whether
    // the conversion is finished.
    model_.Accept();
    accept();
}

void TFormMissingApertures::SpeedButtonCANCELClick() {
    reject();
}

// accept(), reject() and closing the window all end here, so this is the one place for the closing
// work. It runs before the base class hides the dialog, while the heights to be saved still hold.
void TFormMissingApertures::done(int result) {
    FormClose();
    QDialog::done(result);
}

void TFormMissingApertures::FormClose() {
    // Skipped after a cancel, while the placement and the split are saved in both cases.
    if (model_.Accepted()) {
        model_.FinishAccepted();
        LoadPreview(model_.ConvertedPath());
        // The final file too counts as the result only if it renders.
        if (!preview_.isNull())
            resultPath_ = model_.ConvertedPath();
    }
    SaveFormPlacement(this, "Apertures");
    // Saved as a share of the form's height, so it fits another window size: 210 of 600 is stored
    // as 0.35.
    WriteMainIniDouble("Apertures", "Split", double(ui->PanelBottom->height()) / std::max(1, height()));
}

// Gives the chosen path, or an empty string when the user cancels. A set pickFile answers in place
// of the dialog.
QString TFormMissingApertures::PickFile(const QString& title, bool save) {
    const QString folder = QString::fromStdString(LastApertureFolder);
    if (pickFile)
        return pickFile(title, folder, save);
    QFileDialog dialog(this, title, folder);
    dialog.setObjectName(save ? QStringLiteral("SaveDialog1") : QStringLiteral("OpenDialog1"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Completes a name typed without an extension: "list" is saved as "list.APT".
    dialog.setDefaultSuffix(QStringLiteral("APT"));
    if (save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilters({QStringLiteral("Apertures (*.APT *.apt)"), QStringLiteral("All Files (*)")});
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters(
            {QStringLiteral("Apertures (*.APT *.APP *.apt *.app)"), QStringLiteral("All files (*)")});
    }
    ShowFileColumnsWhole(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

void TFormMissingApertures::SpeedButtonImportAperturesClick() {
    const QString file = PickFile(QStringLiteral("Import Apertures"), false);
    if (file.isEmpty())
        return;
    const std::string path = file.toStdString();
    // Kept even if the file turns out not to be an aperture list, so the next picker opens in the
    // same folder.
    LastApertureFolder = ExtractFolderFromPath(path);
    LoadApertureFile(path, true);
    // Only a file that reads as an aperture list becomes the record's list.
    if (ReadApertureFile(path))
        model_.Format().apertureFile = path.substr(0, 260);
    view_->update();
}

void TFormMissingApertures::SpeedButtonExportAperturesClick() {
    const QString file = PickFile(QStringLiteral("Export Apertures (274-D)"), true);
    if (file.isEmpty())
        return;
    const std::string path = file.toStdString();
    LastApertureFolder = ExtractFolderFromPath(path);
    SaveApertureFile(path);
}

void TFormMissingApertures::SpeedButtonViewApertureFileClick() {
    const QString file = PickFile(QStringLiteral("View Apertures"), false);
    if (file.isEmpty())
        return;
    const std::string path = file.toStdString();
    LastApertureFolder = ExtractFolderFromPath(path);
    // The loader allocates the block and this method has to free it. The text is a decoded copy,
    // so the block can go before the window is shown.
    char* block = nullptr;
    int32_t length = 0;
    if (!LoadFileToMemory(path, &block, &length))
        return;
    // The length is passed on, so the block needs no terminating zero; a null block gives an empty
    // text.
    const QString text = QString::fromUtf8(block ? block : "", block ? length : 0);
    MemFreeAndNull(&block);
    const QString caption = QString::fromStdString(ExtractNameFromPath(path));
    if (showText) {
        showText(caption, text);
        return;
    }
    ShowNotepadText(this, text, caption, true, false);
}

void TFormMissingApertures::SpeedButtonExtraSettingsClick() {
    if (!editFormat)
        return;
    // The editor works on a copy, so cancelling leaves the model's record as it was.
    ApertureFormatRecord format = model_.Format();
    if (!editFormat(format))
        return;
    // Only the five number format fields are taken over; the others, such as apertureFile, keep
    // the values they have in the model.
    ApertureFormatRecord& own = model_.Format();
    own.inch = format.inch;
    own.absolute = format.absolute;
    own.integerDigits = format.integerDigits;
    own.decimalDigits = format.decimalDigits;
    own.zeroOmission = format.zeroOmission;
    WriteRs274xHeader();
}

void TFormMissingApertures::PanelSimpleViewResize() {
    // The rectangle starts at (0, 0) of the panel, which is the view's parent, so the view fills
    // it completely.
    view_->setGeometry(ui->PanelSimpleView->rect());
}

void TFormMissingApertures::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TFormMissingApertures::FormShow() {
    // The splitter divides only once it has its size.
    if (split_ > 0) {
        // The share is turned back into pixels: 0.35 of a height of 600 gives 210 below and 390
        // above. The splitter scales the two sizes to its own height, so only their ratio counts.
        const int bottom = int(std::floor(height() * split_ + 0.5));
        ui->Splitter1->setSizes({height() - bottom, bottom});
        // Zero marks the split as applied, so showing the dialog again does not undo what the user
        // has dragged.
        split_ = 0;
    }
    PanelSimpleViewResize();
}
