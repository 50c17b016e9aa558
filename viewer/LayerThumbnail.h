#pragma once
// The thumbnail of one layer preview: the whole box in the "Desktop" colour with the preview fitted
// into it, drawn like the layer viewer's filled mode.
#include "viewer/LayerPreview.h"

#include <QWidget>

#include <functional>

class LayerThumbnail : public QWidget {
public:
    // Answers the preview to show (null for none) and sets its kind code.
    using Source = std::function<LayerPreview*(int32_t& kind)>;

    LayerThumbnail(QWidget* parent, Source source);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Source source_;
};
