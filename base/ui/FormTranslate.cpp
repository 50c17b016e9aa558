/*
 * Replaces the texts and tool tips of a form's components with entries from the language tables.
 * TranslateForm decides whether work is needed, then TranslateComponents walks the owned
 * components, builds a key for each from the container's class name and the object name, and
 * writes what it finds through the setters that suit the Qt type. Frames start a nested walk under
 * their own class name. A component without an entry keeps its present text.
 */
#include "base/ui/FormTranslate.h"

#include "base/Language.h"
#include "base/Memory.h"
#include "base/ui/ComponentWalk.h"
#include "platform/Clock.h"

#include <QAction>
#include <QStackedWidget>
#include <QTabWidget>
#include <QWidget>

#include <array>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 9> kTextClasses = {
    "TTntMenuItem",    "TTntCheckBox", "TTntGroupBox",   "TTntLabel",   "TTntStaticText",
    "TTntRadioButton", "TTntTabSheet", "TTntRadioGroup", "TTntToolBar",
};
constexpr std::array<std::string_view, 4> kTextAndHintClasses = {
    "TTntSpeedButton",
    "TTntToolButton",
    "TTntButton",
    "TTntBitBtn",
};

template <std::size_t N> bool Contains(const std::array<std::string_view, N>& list, const std::string& name) {
    for (std::string_view entry : list)
        if (entry == name)
            return true;
    return false;
}

// The tab page case must come first: a page's caption lives in the QTabWidget, whose pages sit
// inside an internal QStackedWidget, so it is reached through the grandparent. The property checks
// come before setProperty because Qt would otherwise just attach a dynamic property of that name
// and show nothing.
void SetComponentText(QObject* object, const QString& text) {
    if (QWidget* page = qobject_cast<QWidget*>(object)) {
        if (auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget())) {
            if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget())) {
                tabs->setTabText(tabs->indexOf(page), text);
                return;
            }
        }
    }
    if (object->metaObject()->indexOfProperty("text") >= 0)
        object->setProperty("text", text);
    else if (object->metaObject()->indexOfProperty("title") >= 0)
        object->setProperty("title", text);
    else if (auto* widget = qobject_cast<QWidget*>(object))
        widget->setWindowTitle(text);
}

void SetComponentHint(QObject* object, const QString& hint) {
    if (auto* widget = qobject_cast<QWidget*>(object))
        widget->setToolTip(hint);
    else if (auto* action = qobject_cast<QAction*>(object))
        action->setToolTip(hint);
}

// For prefix "TFormA", object "Label1" and property "Txt" the key is "TFormA.Label1.Txt". On a
// miss text is left as it was, so callers may use it only after a true result.
bool LookupProperty(const std::string& prefix, const QObject* object, const char* property, QString& text) {
    const std::string key = prefix + "." + object->objectName().toStdString() + "." + property;
    std::string value;
    if (!LookupComponentText(key, value))
        return false;
    text = QString::fromStdString(value);
    return true;
}

} // namespace

// True means the walk ran, not that any entry was found.
bool TranslateComponents(QObject* container, QWidget* ownControl) {
    if (!container || !AreLanguageTablesLoaded())
        return false;
    const uint32_t start = platform::SystemTickMs();
    const std::string prefix = ComponentClassName(container);
    QString text;
    if (ownControl && LookupProperty(prefix, ownControl, "Txt", text))
        ownControl->setWindowTitle(text);
    ForEachOwnedComponent(container, [&](QObject* component, const std::string& className) {
        if (IsFrameClassName(className)) {
            // The null own control keeps the frame's own caption from being looked up.
            TranslateComponents(component, nullptr);
            return;
        }
        const bool withHint = Contains(kTextAndHintClasses, className);
        if (!withHint && !Contains(kTextClasses, className))
            return;
        if (LookupProperty(prefix, component, "Txt", text))
            SetComponentText(component, text);
        // The text buffer is reused here, which is fine because the caption has already been set.
        if (withHint && LookupProperty(prefix, component, "Hint", text))
            SetComponentHint(component, text);
    });
    // A container's time includes its nested frames, whose own lines are logged first.
    LogPrintf("Translate %i ms\n", static_cast<int>(platform::SystemTickMs() - start));
    return true;
}

bool TranslateOwnedComponents(QObject* container) {
    return TranslateComponents(container, nullptr);
}

// Going back to English on a form already translated needs force, since the shortcut would leave
// the other language's texts in place.
bool TranslateForm(QWidget* form, bool force) {
    if (!force && IsCurrentLanguage("EN"))
        return true;
    return TranslateComponents(form, form);
}

// A null identifier is looked up as an empty one.
QString TranslateQText(const char* identifier, const QString& defaultText) {
    return QString::fromStdString(TranslateText(identifier ? identifier : "", defaultText.toStdString()));
}
