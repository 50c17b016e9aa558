#pragma once
// "CAM350 Import": converts a CAM350 text export on first showing, lists its layers with role
// columns, shows the chosen ones in the layer viewer and the selected one as a thumbnail, and
// hands the accepted files to the main window.
#include "import/cam350/Cam350Conversion.h"
#include "import/cam350/Cam350Roles.h"
#include "viewer/LayerPreview.h"

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TFormCAM350;
}
class QLabel;
class TFormPaintView;
class LayerThumbnail;

class TFormCAM350 : public QDialog {
    Q_OBJECT
public:
    TFormCAM350(QWidget* owner, std::string exportPath, int defaultDrillSide,
                const std::string& dataFolder = {}, const std::string& configProfile = {});
    ~TFormCAM350() override;

    // The conversion and the initial roles; run once, on the first showing.
    bool Activate();
    bool ConversionFailed() const { return failed_; }
    const Cam350Conversion& Conversion() const { return conv_; }
    Cam350RoleModel& Roles() { return roles_; }
    // A click on a role column of an item (what the list's mouse handler does).
    void ToggleLayerRole(int item, int role);
    void SetMirror(bool mirrorX, bool mirrorY);
    void SelectItem(int item);
    // Import: true when it closed the dialog with something to hand over.
    bool ImportClicked();
    const Cam350HandOver& Result() const { return result_; }
    // The configuration profile chosen for the import ("<name>.mpf"), empty when none.
    std::string ChosenConfigProfile() const;
    TFormPaintView* Viewer() { return viewer_; }
    QString BoardSizeText() const;
    LayerPreview* Preview(int item);
    int SelectedItem() const;
    // The left pixel edge of each role column, as last drawn.
    const std::vector<int>& ColumnEdges() const { return columnEdges_; }
    int ColumnAt(int x) const;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class Cam350ItemDelegate;
    // Apertures and drill tools the conversion left out or changed: the status bar and a message.
    void ShowConversionProblems();
    void AddDrillItem();
    void AddImportLayer(const std::string& name);
    void RebuildViewerLayers();
    void ReloadLayerPreview(const std::string& name, bool& any);
    void ShowFileInfo();
    void ShowSelection();
    void UpdateImportButton();
    int ItemOf(const std::string& name) const;
    int KindOf(int item) const;
    LayerPreview* LoadedPreview(int item);

    std::unique_ptr<Ui::TFormCAM350> ui_;
    std::string exportPath_;
    std::string dataFolder_;
    Cam350Conversion conv_;
    Cam350RoleModel roles_;
    Cam350HandOver result_;
    std::vector<std::unique_ptr<LayerPreview>> previews_;
    int mirrorFlags_ = 0;
    bool activated_ = false;
    bool failed_ = false;
    int deferred_ = 0;
    int countBeforeDeferral_ = 0;
    int thumbnailItem_ = -1; // the item the thumbnail last drew
    bool deferring_ = false;
    std::vector<int> columnEdges_;
    TFormPaintView* viewer_ = nullptr;
    LayerThumbnail* thumbnail_ = nullptr;
    QLabel* fileTime_ = nullptr;
    QLabel* fileSize_ = nullptr;
};
