/*
 * Keeps the fixed skin table and the index of the active skin, and turns a skin into a Qt style
 * sheet. ApplySkin stores the index through SelectSkin and dresses the registered target, while
 * ApplySkinToForm gives other forms the same sheet on request. Active and Target are plain globals
 * without a lock, used along with widgets, so calls belong on the UI thread.
 */
#include "base/ui/SkinStore.h"

#include <QApplication>
#include <QComboBox>
#include <QPalette>
#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdio>

namespace {

struct Skin {
    const char* name;
    QRgb face, shadow, highlight, text;
};

const std::array<Skin, SkinCount> Skins = {{
    {"Office", 0xF0F0F0, 0xA0A0A0, 0xFFFFFF, 0x000000},
    {"Vista", 0xE9EEF5, 0x8A9AB0, 0xFFFFFF, 0x000000},
    {"Longhorn Blue", 0xD6E2F2, 0x5C7CA8, 0xF4F8FD, 0x0A1A33},
    {"Longhorn Plex", 0x3C4048, 0x22252A, 0x5A606B, 0xE8E8E8},
    {"Luna Blue", 0xECE9D8, 0x7F9DB9, 0xFFFFFF, 0x000000},
    {"Luna Metallic", 0xE0DFE3, 0x9C9AA8, 0xFFFFFF, 0x000000},
    {"Royale Blue", 0xEDF1F8, 0x5B7FC8, 0xFFFFFF, 0x000000},
    {"MSN", 0xDCE7F5, 0x6E8BB8, 0xFFFFFF, 0x102040},
    {"Luna green", 0xE6ECD8, 0x8BA56B, 0xFFFFFF, 0x000000},
    {"VkPNP", 0xE4E6EA, 0x7A8190, 0xFAFBFC, 0x101418},
    {"Crystal Clear", 0xF7F9FB, 0xB8C2CC, 0xFFFFFF, 0x000000},
}};

int Active = -1;
// QPointer turns null by itself when the window is destroyed, so ApplySkin and GetSkinColor can
// test it at any time.
QPointer<QWidget> Target;

QString Hex(QRgb c) {
    // QColor ignores the alpha byte of a QRgb, so 0xF0F0F0 from the table becomes the opaque
    // "#f0f0f0".
    return QColor(c).name();
}

} // namespace

const char* SkinName(int index) {
    // The second modulo brings negative indexes into range: -1 gives (-1 + 11) % 11 = 10, the last
    // skin, and 12 gives 1.
    return Skins[((index % SkinCount) + SkinCount) % SkinCount].name;
}

int CurrentSkin() {
    return Active;
}

void SetSkinTarget(QWidget* target) {
    Target = target;
}

std::string SkinStyleSheet(int index) {
    const Skin& s = Skins[((index % SkinCount) + SkinCount) % SkinCount];
    const QString sheet =
        QStringLiteral(
            "QWidget { background-color: %1; color: %4; }"
            "QPushButton, QToolButton { border: 1px solid %2; border-radius: 2px; padding: 2px 6px;"
            " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %3, stop:1 %1); }"
            "QPushButton:pressed, QToolButton:pressed, QToolButton:checked { background: %2; }"
            "QPushButton:disabled, QToolButton:disabled { color: %2; }"
            "QLineEdit, QComboBox, QPlainTextEdit, QTextEdit, QListWidget, QSpinBox {"
            " background-color: %3; border: 1px solid %2; }"
            "QGroupBox { border: 1px solid %2; margin-top: 8px; }"
            "QGroupBox::title { subcontrol-origin: margin; left: 6px; }")
            .arg(Hex(s.face), Hex(s.shadow), Hex(s.highlight), Hex(s.text));
    return sheet.toStdString();
}

void SelectSkin(int index) {
    // Stored already wrapped, so GetSkinColor can index Skins with it directly.
    Active = ((index % SkinCount) + SkinCount) % SkinCount;
}

void ApplySkin(int index) {
    SelectSkin(index);
    if (Target)
        Target->setStyleSheet(QString::fromStdString(SkinStyleSheet(Active)));
}

void ApplySkinToForm(QWidget* form) {
    if (form && Active >= 0)
        form->setStyleSheet(QString::fromStdString(SkinStyleSheet(Active)));
}

int FillSkinComboBox(QComboBox* combo) {
    combo->clear();
    for (const Skin& s : Skins)
        combo->addItem(QString::fromLatin1(s.name));
    // Before a skin is chosen the combo shows the first entry, though Active stays -1.
    combo->setCurrentIndex(Active < 0 ? 0 : Active % SkinCount);
    return 0;
}

QColor GetSkinColor(int kind) {
    if (Active < 0 || !Target) {
        const QPalette p = QApplication::palette();
        return kind == 2   ? p.color(QPalette::Dark)
               : kind == 3 ? p.color(QPalette::Light)
                           : p.color(QPalette::Button);
    }
    const Skin& s = Skins[Active];
    return QColor(kind == 2 ? s.shadow : kind == 3 ? s.highlight : s.face);
}
