#pragma once
// The one instance of a tool window that frees itself when closed: made on first show, forgotten
// when it is destroyed.
#include <QPointer>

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
