#pragma once
// "Print Preview": the print pages as thumbnails and one page large on the selected printer's
// paper, the per-page options (re-rendering the pages through the print command), the print
// scales, printer choice and set-up, and printing of all marked pages or the current one.
#include "viewer/PrintJob.h"

#include <QDialog>

#include <array>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPrinter;
class QPushButton;
class QTabBar;
class QToolButton;
class PrintPreviewArea;

class TFormPrn : public QDialog {
    Q_OBJECT
public:
    explicit TFormPrn(QWidget* owner, const std::string& projectPath = {});
    ~TFormPrn() override;

    bool Printed() const { return printed_; }
    int32_t CurrentPage() const { return currentPage_; }
    int32_t RebuildPageList(bool keep);
    void UpdatePrintControls();
    void ListBoxPagesClick();
    void SelectPage(int32_t record);
    bool PrintAllPages();
    bool PrintSelectedPage();
    // The printer the job goes to (tests point it at a file).
    QPrinter& Printer() { return *printer_; }
    const PrinterPageInfo& PageInfo() const { return info_; }
    void ComboBoxPrinterChange();
    // Takes the printer's page description (after the printer or its set-up changed).
    void RefreshPrinterInfo();
    void FillPrinterCombo();
    // The preview area, for screenshots and paint tests.
    QWidget* PreviewArea() const;

    QCheckBox* negativeBox() const { return TntCheckBoxNegative; }
    QCheckBox* mirrorBox() const { return TntCheckBoxMirror; }
    QCheckBox* printBox() const { return TntCheckBoxPrint; }
    QCheckBox* captionBox() const { return TntCheckBoxCaption; }
    QCheckBox* includeMechanicalBox() const { return TntCheckBoxIncludeMechanical; }
    QLineEdit* scaleXEdit() const { return EditScaleX; }
    QLineEdit* scaleYEdit() const { return EditScaleY; }
    QToolButton* printAllButton() const { return TntSpeedButtonPrintAll; }
    QToolButton* printCurrentButton() const { return TntSpeedButtonPrintSelectedPage; }
    QPushButton* enablePrintButton() const { return TntSpeedButtonEnablePrint; }
    QTabBar* tabs() const { return TntTabControlPages; }
    QListWidget* pageList() const { return ListBoxPages; }
    QLabel* printerInfoLabel() const { return LabelPrinterInfo; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend class PrintPreviewArea;
    friend class PageListDelegate;
    void BuildControls();
    void PageOptionChanged(int which, bool value);
    void PrintBoxChanged(bool value);
    void CaptionChanged(bool mirror, bool value);
    void ScaleChanged(bool y, const QString& text);
    void TabChanged(int index);
    void ListBoxPagesDblClick();
    void PrinterSetupClick();
    void PaintPreview(QPainter& painter, const QRect& area);

    QToolButton* TntSpeedButtonPrinterSetup = nullptr;
    QComboBox* ComboBoxPrinter = nullptr;
    QLabel* LabelPrinterInfo = nullptr;
    QLineEdit* EditScaleX = nullptr;
    QLineEdit* EditScaleY = nullptr;
    QGroupBox* TntGroupBoxPageProperties = nullptr;
    QCheckBox* TntCheckBoxNegative = nullptr;
    QCheckBox* TntCheckBoxMirror = nullptr;
    QCheckBox* TntCheckBoxPrint = nullptr;
    QCheckBox* TntCheckBoxCaption = nullptr;
    QCheckBox* TntCheckBoxMirrorCaption = nullptr;
    QCheckBox* TntCheckBoxIncludeMechanical = nullptr;
    QToolButton* TntSpeedButtonPrintAll = nullptr;
    QToolButton* TntSpeedButtonPrintSelectedPage = nullptr;
    QTabBar* TntTabControlPages = nullptr;
    QListWidget* ListBoxPages = nullptr;
    PrintPreviewArea* PaintBoxPrintPreview = nullptr;
    QPushButton* TntSpeedButtonEnablePrint = nullptr;

    std::unique_ptr<QPrinter> printer_;
    PrinterPageInfo info_;
    bool printed_ = false;
    bool constructing_ = true;
    bool updating_ = false;
    bool printing_ = false;
    std::string title_;
    int32_t currentPage_ = -1;
    int32_t overallBounds_[4] = {0, 0, 0, 0};
    // negative, mirror, include mechanical, print, caption, mirror caption
    std::array<bool, 6> currentOptions_{};
};

// Runs the preview modally; true when something was printed.
bool ShowPrintPreview(QWidget* owner, const std::string& projectPath);
// True when the system lists at least one printer.
bool HasValidPrinter();
