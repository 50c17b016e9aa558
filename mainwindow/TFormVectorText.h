#pragma once
// "Vector Text": a multi-line text laid out in the stroke font with a live preview; OK writes the
// vector text file.
#include "board/StrokeText.h"

#include <QDialog>

#include <chrono>
#include <string>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QTimer;
class QToolButton;
class VectorTextPreview;

class TFormVectorText : public QDialog {
    Q_OBJECT
public:
    // params, when given, replace the process-wide values first.
    TFormVectorText(QWidget* owner, const std::string& fileName, const VectorTextParams* params,
                    const QString& initialText);
    ~TFormVectorText() override;

    // Lays the text out (and writes the file with `write`); see LayoutVectorText. The result is
    // true when not writing, else whether the file now exists.
    bool RenderText(bool write);
    void UpdateButtons();
    bool Result() const { return result_; }
    std::u16string Text() const;
    const VectorTextLayout& Layout() const { return layout_; }

    QPlainTextEdit* TntRichEditText = nullptr;
    QToolButton *TntSpeedButtonOK = nullptr, *TntSpeedButtonCancel = nullptr;
    QToolButton *SpeedButtonItalicPlus = nullptr, *SpeedButtonItalicMinus = nullptr,
                *SpeedButtonWidthMinus = nullptr, *SpeedButtonWidthPlus = nullptr,
                *SpeedButtonSpaceMinus = nullptr, *SpeedButtonSpacePlus = nullptr,
                *SpeedButtonLineSpaceMinus = nullptr, *SpeedButtonLineSpacePlus = nullptr;
    QComboBox* ComboBoxFontSize = nullptr;
    QLabel* LabelInfo = nullptr;
    VectorTextPreview* PaintBox1 = nullptr;

public slots:
    void TntSpeedButtonOKClick();
    void TntSpeedButtonCancelClick();
    void ComboBoxFontSizeChange();
    void Timer1Timer();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Moves a value by step within [lo, hi]; false at the limit.
    void Step(int32_t VectorTextParams::*field, int32_t step, int32_t lo, int32_t hi);

    std::string fileName_;
    VectorTextLayout layout_;
    bool result_ = false;
    bool dirty_ = true;
    std::chrono::steady_clock::time_point nextRender_{};
    QTimer* Timer1 = nullptr;
    friend class VectorTextPreview;
};

// Shows the dialog modally; true when OK wrote the file.
bool ShowVectorTextDialog(QWidget* owner, const std::string& fileName, const VectorTextParams* params,
                          const QString& initialText);
// Writes the file of a text without showing the dialog (the calibration stencil's caption).
bool WriteVectorTextFileWithDialog(const std::string& fileName, const QString& text,
                                   const VectorTextParams& params);
