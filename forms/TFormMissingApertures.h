#pragma once
// "Missing Apertures ": gives every undefined D-code of an RS-274-D layer a shape, from the user or
// from an aperture list file, and writes the layer as RS-274X with a preview of the result. The
// logic is MissingAperturesModel's; this class shows it in the controls.
#include "formats/ApertureList.h"
#include "formats/MissingApertures.h"

#include <QDialog>
#include <QImage>

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace Ui {
class TFormMissingApertures;
}
class Gerber;
class QComboBox;
class QHeaderView;
class QLabel;
class QLineEdit;
class QPainter;
class QStyleOptionViewItem;

// The folder the dialog's file dialogs open in.
extern std::string LastApertureFolder;

class TFormMissingApertures : public QDialog {
    Q_OBJECT
public:
    // record: the caller's format record (may be null); defaultFolder may be empty.
    TFormMissingApertures(QWidget* owner, const Gerber& gerber, const std::string& layerPath,
                          ApertureFormatRecord* record, const std::string& defaultFolder);
    ~TFormMissingApertures() override;

    // Read by the caller after the modal run.
    bool Accepted() const { return model_.Accepted(); }
    // The converted file that loaded into the preview; empty when none did.
    const std::string& ResultPath() const { return resultPath_; }
    MissingAperturesModel& Model() { return model_; }
    int32_t SelectedRow() const { return selectedRow_; }
    // True while the preview shows a loaded layer.
    bool HasPreview() const { return !preview_.isNull(); }

    // File choice of the buttons (title, initial folder, save); tests answer it without a dialog.
    std::function<QString(const QString& title, const QString& folder, bool save)> pickFile;
    // The number-format dialog of "Extra Settings"; true when the user accepted a changed record.
    std::function<bool(ApertureFormatRecord& format)> editFormat;
    // Shows a text without waiting (the notepad window of "View Apertures").
    std::function<void(const QString& caption, const QString& text)> showText;

    // Writes the converted file and reloads the preview.
    void WriteRs274xHeader();
    bool LoadApertureFile(const std::string& path, bool reportErrors);
    bool SaveApertureFile(const std::string& path);
    void ShowEditors(int32_t row);
    void PlaceEditors(int32_t row, int32_t type);
    void UpdateSizeText();
    // Paints one row of the list.
    void ListBoxAperturesDrawItem(QPainter* painter, const QStyleOptionViewItem& option, int32_t row) const;

public slots:
    void AutoApplyApertureFile();
    void AcceptAndClose();
    void ListBoxAperturesClick();
    void HeaderControlAperturesSectionResize(int section, int oldSize, int newSize);
    void ComboBoxTypeChange();
    void EditP1Change();
    void EditP2Change();
    void EditP3Change();
    void EditP4Change();
    void SpeedButtonOKClick();
    void SpeedButtonCANCELClick();
    void SpeedButtonImportAperturesClick();
    void SpeedButtonExportAperturesClick();
    void SpeedButtonViewApertureFileClick();
    void SpeedButtonExtraSettingsClick();
    void PanelSimpleViewResize();

protected:
    void done(int result) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormClose();
    void FormShow();
    void EditChange(int32_t index);
    // Enter in the combo box or an edit: rewrite the converted file when something changed.
    void EditorKeyPress();
    void LoadPreview(const std::string& path);
    QString PickFile(const QString& title, bool save);

    std::unique_ptr<Ui::TFormMissingApertures> ui;
    MissingAperturesModel model_;
    QHeaderView* header_ = nullptr;
    QComboBox* comboType_ = nullptr;
    std::array<QLineEdit*, 4> edits_{};
    QWidget* view_ = nullptr;
    std::array<QLabel*, 4> statusPanels_{};
    QImage preview_;
    double previewWidthInch_ = 0, previewHeightInch_ = 0;
    std::string resultPath_;
    int32_t selectedRow_ = -2;
    double split_ = 0; // the bottom panel's share, applied when the dialog first shows
    bool loading_ = false;
};
