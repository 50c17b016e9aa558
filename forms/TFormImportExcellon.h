#pragma once
// "Import Drill/Excellon file": shows a drill file and its report, lets the user settle units,
// coordinates, digits, zero suppression and the tool rows, searches the number format against a
// known board box, and reads the file with the result. The logic is ExcellonImportModel's; this
// class mirrors it in the controls.
#include "formats/ExcellonImport.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

namespace Ui {
class TFormImportExcellon;
}
class QFileDialog;

class TFormImportExcellon : public QDialog {
    Q_OBJECT
public:
    // extents: minimum X, maximum X, minimum Y, maximum Y in inch (Y down); used when boardBoxGiven.
    TFormImportExcellon(QWidget* owner, const std::string& fileName, const std::string& reportName,
                        const ExcellonReader* initialReader, bool boardBoxGiven, const double extents[4],
                        bool automatic);
    ~TFormImportExcellon() override;

    // Set by OK: the result of the final read.
    uint8_t result() const { return model_.result; }
    // The caller takes the reader after a successful OK; the dialog forgets it.
    std::unique_ptr<ExcellonReader> TakeReader() { return model_.TakeReader(); }
    ExcellonImportModel& model() { return model_; }
    int32_t selectedRow() const { return selectedRow_; }
    // The report picker; tests answer it without a native dialog.
    std::function<QString(const QString& folder)> pickReport;

public slots:
    void TntSpeedButtonOKClick();
    void TntSpeedButtonAutoDetectClick();
    void TntSpeedButtonInfo2Click();
    void TntRadioButtonUnitsInchClick();
    void TntRadioButtonUnitsMetricClick();
    void DrawGridClick(int row, int column);
    void DrawGridDblClick(int row, int column);
    void TntSpeedButtonSelectClick();
    void ComboBoxDiameterChange();
    void ComboBoxTypeChange();
    void EditCommentChange();
    void EditZChange();
    void RunAutoImport();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ControlsFromModel();
    void FormatFromControls();
    void FillGrid();
    void FillTexts();
    void PlaceCellEditors();
    void SetEditorVisibility(bool visible, bool zRow);
    // One editor's text into the selected row, and the row's cell of that column redrawn.
    void StoreEditor(int column, const QString& text,
                     void (ExcellonImportModel::*store)(int32_t, const std::string&));

    std::unique_ptr<Ui::TFormImportExcellon> ui;
    ExcellonImportModel model_;
    int32_t selectedRow_ = -1;
    bool loading_ = false;
};
