#pragma once
// The one instance of a tool window that frees itself when closed: made on first show, forgotten
// when it is closed. A closed form is deleted only when the event loop next runs, so it counts as
// gone from its close on; otherwise a show just after a close would reuse a form about to vanish.
#include <QPointer>
#include <QWidget>

#include <utility>

template <class Form> class SingleForm {
public:
    // The instance, made with the arguments when there is none.
    template <class... Args> Form* Get(Args&&... args) {
        if (form_ && form_->isHidden() && form_->testAttribute(Qt::WA_DeleteOnClose)) {
            form_->deleteLater();
            form_.clear();
        }
        if (!form_)
            form_ = new Form(std::forward<Args>(args)...);
        return form_.data();
    }
    Form* Existing() const { return form_.data(); }
    bool IsOpen() const { return form_ && form_->isVisible(); }
    void Close() {
        if (form_ && form_->close() && form_->testAttribute(Qt::WA_DeleteOnClose))
            form_.clear();
    }

private:
    QPointer<Form> form_;
};
