/*
 * Gives Qt objects class names of the "T..." kind and walks an object tree, reporting objects with
 * those names. ForEachOwnedComponent asks ComponentClassName about each child, then uses the
 * answer both for the visitor and to decide whether to descend. Parents are visited before their
 * children.
 */
#include "base/ui/ComponentWalk.h"

#include "base/TextTime.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVariant>

namespace {

bool IsOwnClassName(const char* name) {
    // The second character is read only after a 'T', so an empty name is fine. "TMainForm" passes,
    // "Toolbar" does not.
    return name[0] == 'T' && name[1] >= 'A' && name[1] <= 'Z';
}

bool IsTabPage(const QObject* object) {
    // QTabWidget keeps its pages in an inner QStackedWidget, so the tab widget is the page's
    // grandparent.
    const QObject* stack = object->parent();
    return object->isWidgetType() && qobject_cast<const QStackedWidget*>(stack) && stack->parent() &&
           qobject_cast<const QTabWidget*>(stack->parent());
}

} // namespace

std::string ComponentClassName(const QObject* object) {
    if (!object)
        return {};
    // A declared "vclClass" property overrides everything below, including a class name of its
    // own.
    if (const QVariant declared = object->property("vclClass"); declared.isValid())
        return declared.toString().toStdString();
    const char* own = object->metaObject()->className();
    if (IsOwnClassName(own))
        return own;
    // Most specific classes first.
    if (qobject_cast<const QRadioButton*>(object))
        return "TTntRadioButton";
    if (qobject_cast<const QCheckBox*>(object))
        return "TTntCheckBox";
    if (qobject_cast<const QToolButton*>(object))
        return qobject_cast<const QToolBar*>(object->parent()) ? "TTntToolButton" : "TTntSpeedButton";
    if (qobject_cast<const QPushButton*>(object))
        return "TTntButton";
    if (qobject_cast<const QLabel*>(object))
        return "TTntLabel";
    if (qobject_cast<const QGroupBox*>(object))
        return "TTntGroupBox";
    if (qobject_cast<const QToolBar*>(object))
        return "TTntToolBar";
    if (qobject_cast<const QMenu*>(object) || qobject_cast<const QAction*>(object))
        return "TTntMenuItem";
    if (qobject_cast<const QComboBox*>(object))
        return "TTntComboBox";
    if (qobject_cast<const QListView*>(object))
        return "TTntListBox";
    if (qobject_cast<const QTabWidget*>(object))
        return "TTntPageControl";
    if (qobject_cast<const QPlainTextEdit*>(object) || qobject_cast<const QTextEdit*>(object))
        return "TMemo";
    if (qobject_cast<const QScrollArea*>(object))
        return "TScrollBox";
    if (qobject_cast<const QSlider*>(object))
        return "TTrackBar";
    if (IsTabPage(object))
        return "TTntTabSheet";
    // Compared exactly, not by cast: QLabel, QStackedWidget and other widgets derive from QFrame,
    // and a cast would call their unlisted relatives panels too.
    if (object->metaObject() == &QFrame::staticMetaObject)
        return "TPanel";
    return own;
}

bool IsFrameClassName(const std::string& className) {
    // The length test comes first because six bytes are compared.
    return className.size() >= 6 && MemEqualNoCase(className.data(), "TFrame", 6);
}

void ForEachOwnedComponent(QObject* container,
                           const std::function<void(QObject*, const std::string&)>& visit) {
    if (!container)
        return;
    // A copy: a visitor may add or remove children.
    const QObjectList children = container->children();
    for (QObject* child : children) {
        const QString name = child->objectName();
        // Names starting with "qt_" are those Qt gives its internal children. Such children and
        // unnamed ones are not reported, but the walk still enters them, so named objects inside
        // are found.
        const bool named = !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
        const std::string className = ComponentClassName(child);
        const bool frame = IsFrameClassName(className);
        if (named || frame)
            visit(child, className);
        // A frame is reported even without a name, but its contents are left out. Any other child
        // is used again here after the visit, so the visitor must not delete it; children added
        // below it during the visit are still reached.
        if (!frame)
            ForEachOwnedComponent(child, visit);
    }
}
