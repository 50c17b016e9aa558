#pragma once
// The one instance of a tool window that frees itself when closed: made on first show, forgotten
// when it is destroyed.
#include "base/ui/FormAppearance.h"
#include "base/ui/FormTranslate.h"

#include <QPointer>
#include <QWidget>

#include <utility>

template <class Form> class SingleForm {
public:
    // The instance, made with the arguments when there is none.
    template <class... Args> Form* Get(Args&&... args) {
        if (!form_)
            form_ = new Form(std::forward<Args>(args)...);
        return form_.data();
    }
    Form* Existing() const { return form_.data(); }
    bool IsOpen() const { return !form_.isNull(); }
    void Close() {
        if (form_)
            form_->close();
    }

private:
    QPointer<Form> form_;
};

// The floating camera panels: a see-through tool window above the others that frees itself when
// closed, translated and given the program's look.
inline void SetUpFloatingPanel(QWidget* form) {
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::WindowStaysOnTopHint);
    form->setWindowOpacity(200 / 255.0);
    TranslateForm(form);
    ApplyFormAppearance(form);
}
