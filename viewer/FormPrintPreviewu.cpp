/*
 * Shows the recorded layer pages on the chosen printer's paper, lets the user set options for each
 * page, and prints all marked pages or the current one. The pages live in the global
 * PrintLayerOptions slots; the list, the tabs, the check boxes and currentOptions_ are only views
 * of them. RebuildPageList fills the list and tabs from the slots, ListBoxPagesClick loads one
 * slot into the controls, and the change handlers write back to the slot and refresh. Filling a
 * control fires its signal, so updating_ is set meanwhile to keep the handlers from treating it as
 * user input. UpdatePrintControls derives what may be clicked and runs after most changes.
 */
#include "viewer/FormPrintPreviewu.h"

#include "base/Files.h"
#include "base/ui/FormAppearance.h"
#include "base/ui/FormPlacementUi.h"
#include "base/ui/FormTranslate.h"
#include "viewer/PrintLayers.h"
#include "viewer/PrintPages.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace {

// Gives null for an index outside the slots, so currentPage_ can be passed in while it is -1;
// callers test the pointer instead of the index.
PrintLayerSlot* Page(int32_t record) {
    return record >= 0 && record < kPrintSlotCount ? &PrintLayerOptions[size_t(record)] : nullptr;
}

bool HasPicture(const PrintLayerSlot* p) {
    return p != nullptr && p->metafile && !p->metafile->Empty();
}

// The row's text is its slot index. Row and slot differ because slots without a picture are not
// listed: with pictures in slots 0 and 3 only, row 1 reads "3" and returns 3. Returns -1 for a bad
// row or text that is no number.
int32_t RecordOfRow(const QListWidget* list, int row) {
    if (row < 0 || row >= list->count())
        return -1;
    bool ok = false;
    const int v = list->item(row)->text().toInt(&ok);
    return ok ? v : -1;
}

// The number a scale text starts with ("250.0 %" reads 250); 0 when none.
double LeadingNumber(const QString& text) {
    const std::string s = text.toStdString();
    return std::strtod(s.c_str(), nullptr);
}

} // namespace

// The preview: the current page on the printer's paper.
class PrintPreviewArea : public QWidget {
public:
    explicit PrintPreviewArea(TFormPrn* form) : QWidget(form), form_(form) {
        setObjectName("PaintBoxPrintPreview");
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        form_->PaintPreview(painter, rect());
    }

private:
    TFormPrn* form_;
};

// A page row: a framed thumbnail over the page's name strip.
class PageListDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // Leaves 2 pixels free below each row as a gap between thumbnails.
        QRect r = option.rect.adjusted(0, 0, 0, -2);
        bool ok = false;
        const PrintLayerSlot* page = Page(index.data().toString().toInt(&ok));
        if (!ok || page == nullptr) {
            painter->fillRect(r, Qt::white);
            return;
        }
        painter->save();
        painter->fillRect(r, page->negative ? Qt::black : Qt::white);
        const bool selected = (option.state & QStyle::State_Selected) != 0;
        const QColor text = selected ? QColor(255, 255, 0) : QColor(0, 0, 0);
        // The frame colour also fills the name strip, so it shows at a glance whether the page is
        // marked for printing (blue or dark red) or not (greys), and whether it is selected.
        QColor frame;
        if (page->print)
            frame = selected ? QColor(128, 0, 0) : QColor(160, 160, 255);
        else
            frame = selected ? QColor(128, 128, 128) : QColor(192, 192, 192);
        painter->setPen(QPen(frame, 4));
        // The pen is 4 pixels wide and centred on the line, so the rectangle is set in by 2 to
        // keep the stroke inside the row.
        painter->drawRect(QRect(QPoint(r.left() + 2, r.top() + 2), QPoint(r.right() - 2, r.bottom() - 7)));
        const double bw = page->bounds[2] - page->bounds[0], bh = page->bounds[3] - page->bounds[1];
        // Empty bounds are skipped because the aspect ratio divides by the width, and by the ratio
        // itself further down.
        if (page->metafile && bw > 0 && bh > 0) {
            const double a = bh / bw;
            const int w = r.width() - 16, h = r.height() - 36;
            // Tries the full width first and falls back to the full height. A row of 150 by 133
            // leaves 134 by 97; bounds of 100 by 200 would need a height of 268, so the height
            // becomes 97 and the width 49, and the picture is then centred.
            int height = static_cast<int>(std::floor(w * a + 0.5)), width = w;
            if (height > h) {
                height = h;
                width = static_cast<int>(std::floor(h / a + 0.5));
            }
            painter->setRenderHint(QPainter::Antialiasing, true);
            page->metafile->Play(*painter, QRectF(r.left() + 8 + (w - width) / 2,
                                                  r.top() + 8 + (h - height) / 2, width, height));
        }
        const QRect strip(QPoint(r.left(), r.bottom() - 20), r.bottomRight());
        painter->fillRect(strip, frame);
        painter->setPen(text);
        painter->drawText(strip, Qt::AlignCenter,
                          QStringLiteral(" %1 ").arg(QString::fromStdString(page->name)));
        painter->restore();
    }
    // The same size for every row, as setUniformItemSizes on the list requires.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {150, 135}; }
};

TFormPrn::TFormPrn(QWidget* owner, const std::string& projectPath) : QDialog(owner) {
    // Holds ScaleChanged off while the scale fields are filled; otherwise the text, rounded to two
    // decimals, would overwrite the stored scales.
    constructing_ = true;
    ++PrintPreviewOpenCount;
    setObjectName("TFormPrn");
    setWindowTitle("Print Preview");
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setMinimumSize(812, 300);
    resize(1000, 640);
    printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    BuildControls();
    TranslateForm(this);
    ApplyFormAppearance(this);
    info_ = DefaultPrinterPageInfo();
    EditScaleX->setText(QString::asprintf("%.2f %%", PrintScaleX));
    EditScaleY->setText(QString::asprintf("%.2f %%", PrintScaleY));
    // Selects the first row while updating_ is set, so its signal is ignored; the explicit
    // ListBoxPagesClick below loads that page.
    RebuildPageList(false);
    // The project's file name without folder and extension, cut to 80 bytes, goes to the print job
    // as its title. A path without a usable name gets a fixed title.
    title_ = std::filesystem::path(projectPath).stem().string().substr(0, 80);
    if (title_.empty())
        title_ = "VkPNP";
    RestoreFormPlacement(this, "PrintPreview", false);
    // Must run before ComboBoxPrinterChange, which clears the remembered printer name that this
    // call looks up. It suppresses the combo's signal, hence the explicit call after it.
    FillPrinterCombo();
    ListBoxPagesClick();
    ComboBoxPrinterChange();
    UpdatePrintControls();
    constructing_ = false;
}

TFormPrn::~TFormPrn() = default;

QWidget* TFormPrn::PreviewArea() const {
    return PaintBoxPrintPreview;
}

// Creates all widgets first and connects the signals at the end, so that no handler runs while
// some of the controls are still missing.
void TFormPrn::BuildControls() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 4);
    auto* header = new QWidget(this);
    header->setObjectName("PanelHeader");
    auto* hv = new QVBoxLayout(header);
    hv->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    hv->addLayout(row);

    auto* printerBox = new QGroupBox(" Printer ", header);
    printerBox->setObjectName("TntGroupBoxPrinter");
    auto* pg = new QGridLayout(printerBox);
    TntSpeedButtonPrinterSetup = new QToolButton(printerBox);
    TntSpeedButtonPrinterSetup->setObjectName("TntSpeedButtonPrinterSetup");
    TntSpeedButtonPrinterSetup->setText("Setup");
    TntSpeedButtonPrinterSetup->setToolTip("Printer setup");
    ComboBoxPrinter = new QComboBox(printerBox);
    ComboBoxPrinter->setObjectName("ComboBoxPrinter");
    ComboBoxPrinter->setMaxVisibleItems(16);
    ComboBoxPrinter->setMinimumWidth(160);
    auto* settings = new QLabel("Settings:", printerBox);
    settings->setObjectName("TntLabel1");
    LabelPrinterInfo = new QLabel(printerBox);
    LabelPrinterInfo->setObjectName("LabelPrinterInfo");
    QFont bold = LabelPrinterInfo->font();
    bold.setBold(true);
    LabelPrinterInfo->setFont(bold);
    pg->addWidget(TntSpeedButtonPrinterSetup, 0, 0);
    pg->addWidget(ComboBoxPrinter, 0, 1);
    pg->addWidget(settings, 1, 0, Qt::AlignTop);
    pg->addWidget(LabelPrinterInfo, 1, 1);
    row->addWidget(printerBox, 3);

    auto* scaleBox = new QGroupBox(" Scale factor ", header);
    scaleBox->setObjectName("TntGroupBoxScaleFactor");
    auto* sg = new QGridLayout(scaleBox);
    EditScaleX = new QLineEdit(scaleBox);
    EditScaleX->setObjectName("EditScaleX");
    EditScaleY = new QLineEdit(scaleBox);
    EditScaleY->setObjectName("EditScaleY");
    for (QLineEdit* e : {EditScaleX, EditScaleY})
        e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("1000.00 %")) + 16);
    sg->addWidget(new QLabel("Scale X:", scaleBox), 0, 0);
    sg->addWidget(EditScaleX, 0, 1);
    sg->addWidget(new QLabel("Scale Y:", scaleBox), 1, 0);
    sg->addWidget(EditScaleY, 1, 1);
    row->addWidget(scaleBox, 1);

    TntGroupBoxPageProperties = new QGroupBox(" Print", header);
    TntGroupBoxPageProperties->setObjectName("TntGroupBoxPageProperties");
    auto* og = new QGridLayout(TntGroupBoxPageProperties);
    auto box = [&](const char* name, const char* text, QWidget* parent) {
        auto* b = new QCheckBox(text, parent);
        b->setObjectName(name);
        return b;
    };
    TntCheckBoxNegative = box("TntCheckBoxNegative", "Negative", TntGroupBoxPageProperties);
    TntCheckBoxMirror = box("TntCheckBoxMirror", "Mirror", TntGroupBoxPageProperties);
    TntCheckBoxPrint = box("TntCheckBoxPrint", "Print", TntGroupBoxPageProperties);
    auto* captionBox = new QGroupBox(" Caption ", TntGroupBoxPageProperties);
    captionBox->setObjectName("TntGroupBoxCaptionSettings");
    auto* cg = new QVBoxLayout(captionBox);
    TntCheckBoxCaption = box("TntCheckBoxCaption", "Visible", captionBox);
    TntCheckBoxMirrorCaption = box("TntCheckBoxMirrorCaption", "Mirror", captionBox);
    cg->addWidget(TntCheckBoxCaption);
    cg->addWidget(TntCheckBoxMirrorCaption);
    TntCheckBoxIncludeMechanical =
        box("TntCheckBoxIncludeMechanical", "Include mechanical layer", TntGroupBoxPageProperties);
    og->addWidget(TntCheckBoxNegative, 0, 0);
    og->addWidget(TntCheckBoxMirror, 1, 0);
    og->addWidget(TntCheckBoxPrint, 2, 0);
    og->addWidget(captionBox, 0, 1, 3, 1);
    og->addWidget(TntCheckBoxIncludeMechanical, 3, 0, 1, 2);
    row->addWidget(TntGroupBoxPageProperties, 2);

    auto* buttons = new QVBoxLayout;
    TntSpeedButtonPrintAll = new QToolButton(header);
    TntSpeedButtonPrintAll->setObjectName("TntSpeedButtonPrintAll");
    TntSpeedButtonPrintAll->setText("Print all");
    TntSpeedButtonPrintAll->setToolTip("Print all pages");
    TntSpeedButtonPrintSelectedPage = new QToolButton(header);
    TntSpeedButtonPrintSelectedPage->setObjectName("TntSpeedButtonPrintSelectedPage");
    TntSpeedButtonPrintSelectedPage->setText("Print page");
    TntSpeedButtonPrintSelectedPage->setToolTip("Print current page");
    for (QToolButton* b : {TntSpeedButtonPrintAll, TntSpeedButtonPrintSelectedPage}) {
        b->setMinimumSize(80, 40);
        buttons->addWidget(b);
    }
    buttons->addStretch();
    row->addLayout(buttons);

    TntTabControlPages = new QTabBar(header);
    TntTabControlPages->setObjectName("TntTabControlPages");
    TntTabControlPages->setExpanding(false);
    TntTabControlPages->setUsesScrollButtons(true);
    hv->addWidget(TntTabControlPages);
    root->addWidget(header);

    auto* body = new QHBoxLayout;
    PaintBoxPrintPreview = new PrintPreviewArea(this);
    body->addWidget(PaintBoxPrintPreview, 1);
    auto* listPanel = new QWidget(this);
    listPanel->setObjectName("PanelList");
    listPanel->setFixedWidth(188);
    auto* lv = new QVBoxLayout(listPanel);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->addWidget(new QLabel("Layers:", listPanel));
    ListBoxPages = new QListWidget(listPanel);
    ListBoxPages->setObjectName("ListBoxPages");
    // The items carry only a slot index and the delegate reads the slot while painting. A changed
    // slot therefore does not change the model, and the viewport must be repainted by hand.
    ListBoxPages->setItemDelegate(new PageListDelegate(ListBoxPages));
    ListBoxPages->setUniformItemSizes(true);
    ListBoxPages->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lv->addWidget(ListBoxPages);
    body->addWidget(listPanel);
    root->addLayout(body, 1);

    // A child of the preview area, not part of a layout: it floats over the empty page, and
    // UpdatePrintControls sets its text, size and position.
    TntSpeedButtonEnablePrint = new QPushButton(PaintBoxPrintPreview);
    TntSpeedButtonEnablePrint->setObjectName("TntSpeedButtonEnablePrint");
    QFont big = TntSpeedButtonEnablePrint->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.5);
    TntSpeedButtonEnablePrint->setFont(big);
    TntSpeedButtonEnablePrint->setText("Print");
    TntSpeedButtonEnablePrint->hide();

    connect(ComboBoxPrinter, &QComboBox::currentIndexChanged, this, [this] {
        if (!updating_)
            ComboBoxPrinterChange();
    });
    connect(TntSpeedButtonPrinterSetup, &QToolButton::clicked, this, [this] { PrinterSetupClick(); });
    connect(TntCheckBoxNegative, &QCheckBox::toggled, this, [this](bool v) { PageOptionChanged(0, v); });
    connect(TntCheckBoxMirror, &QCheckBox::toggled, this, [this](bool v) { PageOptionChanged(1, v); });
    connect(TntCheckBoxIncludeMechanical, &QCheckBox::toggled, this,
            [this](bool v) { PageOptionChanged(2, v); });
    connect(TntCheckBoxPrint, &QCheckBox::toggled, this, [this](bool v) { PrintBoxChanged(v); });
    connect(TntCheckBoxCaption, &QCheckBox::toggled, this, [this](bool v) { CaptionChanged(false, v); });
    connect(TntCheckBoxMirrorCaption, &QCheckBox::toggled, this, [this](bool v) { CaptionChanged(true, v); });
    // Fires on each keystroke, so half-typed numbers reach ScaleChanged too.
    connect(EditScaleX, &QLineEdit::textChanged, this, [this](const QString& t) { ScaleChanged(false, t); });
    connect(EditScaleY, &QLineEdit::textChanged, this, [this](const QString& t) { ScaleChanged(true, t); });
    connect(TntTabControlPages, &QTabBar::currentChanged, this, [this](int i) { TabChanged(i); });
    connect(ListBoxPages, &QListWidget::currentRowChanged, this, [this] {
        if (!updating_)
            ListBoxPagesClick();
    });
    connect(ListBoxPages, &QListWidget::itemDoubleClicked, this, [this] { ListBoxPagesDblClick(); });
    connect(TntSpeedButtonPrintAll, &QToolButton::clicked, this, [this] {
        // The buttons are disabled for the duration of the job, so a second one cannot be started
        // from here. Success closes the dialog; a failure beeps and leaves it open for another
        // try.
        printing_ = true;
        UpdatePrintControls();
        const bool ok = PrintAllPages();
        printing_ = false;
        UpdatePrintControls();
        if (ok)
            accept();
        else
            QApplication::beep();
    });
    connect(TntSpeedButtonPrintSelectedPage, &QToolButton::clicked, this, [this] { PrintSelectedPage(); });
    // Goes through the check box, so the queue is changed in one place, PrintBoxChanged.
    connect(TntSpeedButtonEnablePrint, &QPushButton::clicked, this,
            [this] { TntCheckBoxPrint->setChecked(true); });
}

// Rebuilds the list and tabs from the slots and stores each slot's position in both. All slots
// with a picture get a row, but only those marked for printing get a tab: with pictures in 0, 3
// and 5 and slot 3 unmarked, slot 5 has row 2, tab 1 and the label "Page 2". Returns the number of
// rows.
int32_t TFormPrn::RebuildPageList(bool keep) {
    // The old value is restored at the end instead of false, so a caller that is itself updating
    // stays guarded.
    const bool wasUpdating = updating_;
    updating_ = true;
    const int tab = TntTabControlPages->currentIndex();
    const int selected = ListBoxPages->currentRow();
    while (TntTabControlPages->count() > 0)
        TntTabControlPages->removeTab(0);
    ListBoxPages->clear();
    int32_t n = 1;
    bool first = true;
    for (int32_t i = 0; i < kPrintSlotCount; ++i) {
        PrintLayerSlot& s = PrintLayerOptions[size_t(i)];
        s.listIndex = -1;
        // -2 and not -1, because an empty tab bar reports -1 as its current index and the two must
        // not match.
        s.tabIndex = -2;
        if (!HasPicture(&s))
            continue;
        UpdatePageBounds(s);
        const int32_t* b = s.bounds;
        // The first picture sets the union and later ones widen it. Without any picture the old
        // bounds stay.
        if (first) {
            std::copy(b, b + 4, overallBounds_);
            first = false;
        } else {
            overallBounds_[0] = std::min(overallBounds_[0], b[0]);
            overallBounds_[1] = std::min(overallBounds_[1], b[1]);
            overallBounds_[2] = std::max(overallBounds_[2], b[2]);
            overallBounds_[3] = std::max(overallBounds_[3], b[3]);
        }
        if (s.print) {
            s.tabIndex = TntTabControlPages->addTab(QString::asprintf("Page %i - %s", n, s.name.c_str()));
            ++n;
        }
        ListBoxPages->addItem(QString::number(i));
        s.listIndex = ListBoxPages->count() - 1;
    }
    // Restores positions, not pages. After a page gains or loses its tab, the same tab position
    // can belong to another page, so the callers that pass true run ListBoxPagesClick next to
    // bring the tab back in line.
    if (keep) {
        if (tab >= 0 && tab < TntTabControlPages->count())
            TntTabControlPages->setCurrentIndex(tab);
        if (selected >= 0 && selected < ListBoxPages->count())
            ListBoxPages->setCurrentRow(selected);
    } else if (ListBoxPages->count() > 0) {
        ListBoxPages->setCurrentRow(0);
    }
    updating_ = wasUpdating;
    return ListBoxPages->count();
}

// Loads the slot of the current row into the controls and makes it the current page. Without a
// row, the current page is kept and only the buttons are refreshed.
void TFormPrn::ListBoxPagesClick() {
    const int row = ListBoxPages->currentRow();
    if (row < 0) {
        UpdatePrintControls();
        return;
    }
    const int32_t record = RecordOfRow(ListBoxPages, row);
    PrintLayerSlot* s = Page(record);
    if (s == nullptr) {
        currentPage_ = -1;
        return;
    }
    currentPage_ = record;
    // The setChecked calls below fire toggled. Unguarded, they would run the change handlers and
    // could rebuild the pictures merely because a page was selected.
    updating_ = true;
    TntCheckBoxPrint->setChecked(s->print != 0);
    TntCheckBoxNegative->setChecked(s->negative != 0);
    TntCheckBoxMirror->setChecked(s->mirror != 0);
    TntCheckBoxCaption->setChecked(s->caption != 0);
    TntCheckBoxMirrorCaption->setChecked(s->mirrorCaption != 0);
    // For slots numbered 4 and 5 the option is not offered, and the flag is cleared in the slot
    // itself, not just in the box.
    if (s->number == 4 || s->number == 5) {
        s->includeMechanical = 0;
        TntCheckBoxIncludeMechanical->setEnabled(false);
    } else {
        TntCheckBoxIncludeMechanical->setEnabled(true);
    }
    TntCheckBoxIncludeMechanical->setChecked(s->includeMechanical != 0);
    // The order matters: PageOptionChanged uses 0 to 2 as its argument, PrintBoxChanged uses 3,
    // and CaptionChanged uses 4 and 5.
    currentOptions_ = {s->negative != 0, s->mirror != 0,  s->includeMechanical != 0,
                       s->print != 0,    s->caption != 0, s->mirrorCaption != 0};
    // A page that is not marked for printing has no tab, so the tab bar then stays where it was.
    if (s->tabIndex != TntTabControlPages->currentIndex() && s->tabIndex >= 0)
        TntTabControlPages->setCurrentIndex(s->tabIndex);
    updating_ = false;
    PaintBoxPrintPreview->update();
    TntGroupBoxPageProperties->setTitle(QString::fromStdString(" " + s->name));
    UpdatePrintControls();
}

void TFormPrn::SelectPage(int32_t record) {
    const PrintLayerSlot* s = Page(record);
    if (s == nullptr || s->listIndex < 0)
        return;
    ListBoxPages->setCurrentRow(s->listIndex);
    // setCurrentRow signals only when the row changes; this call also covers a row that was
    // already current.
    ListBoxPagesClick();
}

void TFormPrn::TabChanged(int index) {
    if (updating_)
        return;
    PaintBoxPrintPreview->update();
    if (index >= 0) {
        // The tab order skips pages, so the page is found by the tabIndex that RebuildPageList
        // stored, not computed from the position.
        for (int32_t i = 0; i < kPrintSlotCount; ++i) {
            if (PrintLayerOptions[size_t(i)].tabIndex == index) {
                SelectPage(i);
                break;
            }
        }
    }
    UpdatePrintControls();
}

// Negative, mirror and the mechanical layer affect the recorded pictures, so a change frees and
// rebuilds them all. An unchanged value returns early to spare that work.
void TFormPrn::PageOptionChanged(int which, bool value) {
    if (updating_ || currentOptions_[size_t(which)] == value)
        return;
    PrintLayerSlot* s = Page(currentPage_);
    if (s == nullptr)
        return;
    // The user's print marks are kept aside, since rebuilding may set them anew. They must be back
    // before RebuildPageList, which gives tabs by them.
    std::array<uint8_t, kPrintSlotCount> marks{};
    for (int32_t i = 0; i < kPrintSlotCount; ++i)
        marks[size_t(i)] = PrintLayerOptions[size_t(i)].print;
    FreeLayerPrintMetafiles();
    currentOptions_[size_t(which)] = value;
    int32_t& field = which == 0 ? s->negative : which == 1 ? s->mirror : s->includeMechanical;
    field = value ? 1 : 0;
    BuildLayerPrintMetafiles();
    for (int32_t i = 0; i < kPrintSlotCount; ++i)
        PrintLayerOptions[size_t(i)].print = marks[size_t(i)];
    RebuildPageList(true);
    ListBoxPagesClick();
    PaintBoxPrintPreview->update();
    ListBoxPages->viewport()->update();
}

// The mark does not alter the pictures, so only the list and tabs are rebuilt. ListBoxPagesClick
// then moves the tab bar to the page if it has just got a tab.
void TFormPrn::PrintBoxChanged(bool value) {
    if (updating_)
        return;
    PrintLayerSlot* s = Page(currentPage_);
    if (s == nullptr)
        return;
    if (currentOptions_[3] != value) {
        currentOptions_[3] = value;
        s->print = value ? 1 : 0;
    }
    RebuildPageList(true);
    ListBoxPagesClick();
    PaintBoxPrintPreview->update();
    UpdatePrintControls();
}

void TFormPrn::ListBoxPagesDblClick() {
    PrintLayerSlot* s = Page(currentPage_);
    if (s != nullptr)
        TntCheckBoxPrint->setChecked(s->print == 0);
    UpdatePrintControls();
}

// The caption is drawn at paint time by DrawPageCaption and is not part of the picture, so a
// repaint is enough and nothing is rebuilt.
void TFormPrn::CaptionChanged(bool mirror, bool value) {
    if (updating_)
        return;
    PrintLayerSlot* s = Page(currentPage_);
    if (s == nullptr)
        return;
    (mirror ? s->mirrorCaption : s->caption) = value ? 1 : 0;
    currentOptions_[mirror ? 5 : 4] = value;
    PaintBoxPrintPreview->update();
    UpdatePrintControls();
}

void TFormPrn::ScaleChanged(bool y, const QString& text) {
    if (constructing_)
        return;
    const double v = LeadingNumber(text);
    // An unusable value, such as may occur while typing, leaves the last good scale in force,
    // although the field shows the new text. Text without a number reads as 0 and goes through the
    // same test.
    if (!IsPrintScaleUsable(v))
        return;
    (y ? PrintScaleY : PrintScaleX) = v;
    PaintBoxPrintPreview->update();
}

// Derives the state of the buttons from the slots, the printer and printing_. It changes no slot,
// so it may be called at any time after the controls exist.
void TFormPrn::UpdatePrintControls() {
    int32_t n = 0;
    // Counts the pages that would be printed: a mark on a slot without a picture does not count.
    for (const PrintLayerSlot& s : PrintLayerOptions)
        n += HasPicture(&s) && s.print ? 1 : 0;
    const bool printerOk = info_.valid && ComboBoxPrinter->currentIndex() >= 0;
    const PrintLayerSlot* current = Page(currentPage_);
    TntSpeedButtonPrintAll->setEnabled(n >= 1 && !printing_ && printerOk);
    TntSpeedButtonPrintSelectedPage->setEnabled(n >= 1 && !printing_ && printerOk && HasPicture(current) &&
                                                current->print);
    TntSpeedButtonPrinterSetup->setEnabled(printerOk);
    // Read after the line that sets the page button. The offer appears only for a page that has a
    // picture but no print mark, which is when PaintPreview leaves the area empty.
    const bool offer =
        !printing_ && !TntSpeedButtonPrintSelectedPage->isEnabled() && HasPicture(current) && !current->print;
    if (offer) {
        TntSpeedButtonEnablePrint->setText(
            QString::asprintf("Add \"%s\" to the print queue", current->name.c_str()));
        // The size must follow the new text first, because centring uses it.
        TntSpeedButtonEnablePrint->adjustSize();
        const QSize area = PaintBoxPrintPreview->size(), b = TntSpeedButtonEnablePrint->size();
        TntSpeedButtonEnablePrint->move((area.width() - b.width()) / 2, (area.height() - b.height()) / 2);
    }
    TntSpeedButtonEnablePrint->setVisible(offer);
    TntCheckBoxMirrorCaption->setEnabled(TntCheckBoxCaption->isChecked());
}

void TFormPrn::FillPrinterCombo() {
    const bool wasUpdating = updating_;
    updating_ = true;
    ComboBoxPrinter->clear();
    const QStringList names = QPrinterInfo::availablePrinterNames();
    ComboBoxPrinter->addItems(names);
    QString current = QString::fromStdString(PrintPrinterName);
    // A remembered printer that is no longer installed is replaced by the first one. With no
    // printers at all the combo stays empty, which UpdatePrintControls treats as no usable
    // printer.
    if (!names.contains(current))
        current = names.isEmpty() ? QString() : names.front();
    if (!current.isEmpty()) {
        printer_->setPrinterName(current);
        ComboBoxPrinter->setCurrentIndex(names.indexOf(current));
    }
    updating_ = wasUpdating;
}

void TFormPrn::ComboBoxPrinterChange() {
    // Name and page data are reset first, so that with nothing selected no values of the previous
    // printer remain.
    PrintPrinterName.clear();
    info_ = DefaultPrinterPageInfo();
    if (ComboBoxPrinter->currentIndex() >= 0) {
        const QString name = ComboBoxPrinter->currentText();
        if (printer_->printerName() != name)
            printer_->setPrinterName(name);
        PrintPrinterName = name.toStdString().substr(0, 128);
    }
    RefreshPrinterInfo();
}

// Reads the paper data of printer_ into info_, which both the preview and the print buttons depend
// on, so both are refreshed whether or not it worked.
void TFormPrn::RefreshPrinterInfo() {
    const bool ok = GetPrinterPageInfo(printer_.get(), info_);
    if (ok) {
        LabelPrinterInfo->setStyleSheet("color: black");
        LabelPrinterInfo->setText(QString::fromStdString(FormatPrinterInfo(info_, true)));
    } else {
        LabelPrinterInfo->setStyleSheet("color: rgb(255, 0, 0)");
        LabelPrinterInfo->setText("Invalid Printer!");
    }
    PaintBoxPrintPreview->update();
    UpdatePrintControls();
}

void TFormPrn::PrinterSetupClick() {
    // The dialog edits printer_ directly. Paper size or orientation may differ afterwards, so the
    // data is read again once it is accepted.
    QPageSetupDialog dialog(printer_.get(), this);
    if (dialog.exec() == QDialog::Accepted)
        RefreshPrinterInfo();
    UpdatePrintControls();
}

void TFormPrn::PaintPreview(QPainter& painter, const QRect& area) {
    painter.fillRect(area, palette().button());
    const PrintLayerSlot* page = Page(currentPage_);
    if (!HasPicture(page) || !page->print)
        return;
    // Without valid printer data a sheet of 10 by 12 inches is assumed, so the page can still be
    // viewed.
    const double wIn = info_.valid ? info_.pageWidthIn : 10.0, hIn = info_.valid ? info_.pageHeightIn : 12.0;
    const QRect pageRect = FitPageRect(area.width(), area.height(), wIn, hIn);
    // Screen pixels per inch of paper: a 10 inch page shown 500 pixels wide gives 50. One value
    // serves both axes, so the page keeps its proportions.
    const double p = pageRect.width() / wIn;
    const QRect picture = PicturePlacement(*page, pageRect, p, p, PrintScaleX, PrintScaleY);
    painter.fillRect(pageRect, page->negative ? Qt::black : Qt::white);
    // Drawn before the picture, so the picture lies on top where they overlap. A QRect's bottom()
    // is its last row, so + 1 gives the real lower edge.
    if (page->caption)
        DrawPageCaption(painter, *page, picture, pageRect.bottom() + 1, p);
    painter.setRenderHint(QPainter::Antialiasing, true);
    page->metafile->Play(painter, QRectF(picture));
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor(192, 0, 0), 2));
    painter.setBrush(Qt::NoBrush);
    // The paper's outline comes last, so that a large picture cannot cover it.
    painter.drawRect(pageRect);
}

bool TFormPrn::PrintAllPages() {
    const bool ok = PrintLayerPages(*printer_, title_);
    // Once a job has succeeded this stays true, even if a later one fails. The button's handler,
    // not this method, sets printing_.
    printed_ = printed_ || ok;
    return ok;
}

bool TFormPrn::PrintSelectedPage() {
    printing_ = true;
    UpdatePrintControls();
    // Checked again here because the method can be called other than through its button. Unlike
    // printing all pages, success does not close the dialog.
    const PrintLayerSlot* s = Page(currentPage_);
    bool ok = false;
    if (HasPicture(s) && s->print)
        ok = PrintLayerPages(*printer_, title_, currentPage_);
    printed_ = printed_ || ok;
    printing_ = false;
    UpdatePrintControls();
    return ok;
}

void TFormPrn::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The floating button has to be centred again in the resized preview.
    UpdatePrintControls();
}

void TFormPrn::closeEvent(QCloseEvent* event) {
    // Uses the same key as RestoreFormPlacement in the constructor; the two must stay equal.
    SaveFormPlacement(this, "PrintPreview");
    QDialog::closeEvent(event);
}

bool HasValidPrinter() {
    return !QPrinterInfo::availablePrinterNames().isEmpty();
}

bool ShowPrintPreview(QWidget* owner, const std::string& projectPath) {
    TFormPrn form(owner, projectPath);
    form.exec();
    // Reports whether anything was printed, not how the dialog was closed: printing one page and
    // then dismissing the window still gives true.
    return form.Printed();
}
