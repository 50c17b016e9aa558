#pragma once
// The splash window shown at start-up (it fades in over the desktop and is taken down by the main
// window after the splash time) and the About box; both show the program's version texts.
#include <QDialog>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>

namespace Ui {
class TFormLogo;
class TFormAbout;
} // namespace Ui

// The version texts both windows show.
QString SplashVersionLine();
QString SplashFirmwareLine();
QString SplashReleaseLine();
// The splash's text colour on a background (0x00BBGGRR): the complement, 0xFEFEFE on black.
uint32_t SplashTextColour(uint32_t background);

class TFormLogo : public QWidget {
    Q_OBJECT
public:
    TFormLogo();
    ~TFormLogo() override;

    int Alpha() const { return alpha_; }
    bool FadingIn() const { return fadeIn_; }
    bool FadingOut() const { return fadeOut_; }
    bool Closed() const { return closed_; }
    uint32_t Background() const { return background_; }
    void Timer1Timer();
    void StartFadeOut();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyColours();
    std::unique_ptr<Ui::TFormLogo> ui;
    uint32_t background_ = 0;
    int alpha_ = 0;
    bool fadeIn_ = true;
    bool fadeOut_ = false;
    bool closed_ = false;
};

// Creates and shows the splash once per program run (nothing when one exists or was shown).
void ShowSplash();
// The start-up's splash: shown (ShowSplash) at the first checkpoint delayMs or more from now, so
// that a main window that follows sooner comes without one; the main window's start-up steps are
// the checkpoints, and its arrival cancels a splash not shown yet.
void ShowSplashWhenSlow(int delayMs);
void SplashCheckpoint();
void CancelPendingSplash();
// Takes the splash down after the splash time: closes it (or starts its fade-out when it will not
// close) and destroys it. Always true.
bool FinishSplash();
// Destroys the splash at once; false when none was shown.
bool CloseSplash();
TFormLogo* CurrentSplash();
// True once ShowSplash has shown the window (tests).
bool SplashWasShown();
// Destroys the splash and lets the next ShowSplash show it again (tests).
void ResetSplashForTest();
// Called by FinishSplash; the main window raises its chase-buttons refresh through it.
void SetSplashFinishedHook(void (*hook)());

class TFormAbout : public QDialog {
    Q_OBJECT
public:
    explicit TFormAbout(QWidget* owner);
    ~TFormAbout() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::TFormAbout> ui;
};

// Shows the About box modally; false when one is already open.
bool ShowAboutBox(QWidget* owner);
void CloseAboutBox();
TFormAbout* CurrentAboutBox();
