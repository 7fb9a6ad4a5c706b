// The file browser window: walks the file system one folder at a time, shows
// subfolders (and, by mode, files) as painted rows, creates folders, deletes,
// cuts, copies and pastes files, and hands a picked picture or document to
// the main window's attached-file panel. It also holds a picture panel for
// cropping, contrast and saving as JPEG. The main window's file button opens it.
// Everything here runs on the interface thread, except the file work of a
// paste, which runs on a worker thread while the window shows its progress.
#pragma once

#include "browser/BrowserFiles.h"
#include "browser/BrowserIcons.h"
#include "browser/BrowserRows.h"

#include <QImage>
#include <QPushButton>
#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPainter;
class QProgressBar;
class QSlider;
class QTableWidget;
class QTimer;
class TLabel;

// ----- Browser state, kept for the whole run and between showings ----------
extern std::u16string CurrentPath;                 // the folder shown
extern bool SelectionMode;                         // row clicks select instead of open
extern bool CutMode;                               // a paste moves (true) or copies
extern std::vector<std::u16string> ClipboardFiles; // paths waiting for a paste
extern std::int32_t FilesFound;                    // file rows of the last listing
extern bool LoadingForm;                           // a showing runs: rows do not open
extern bool Scanning;                              // a listing runs: rows are not drawn
inline constexpr bool OpenOnCellClick = true;
inline constexpr bool GalleryButtonVisible = true;

// Puts the state above back to its start values (tests).
void ResetBrowserState();

// The orders of a listing's two sorts: CompareLower on the full paths.
std::int32_t CompareFolderNames(std::u16string_view a, std::u16string_view b);
std::int32_t CompareFileNames(std::u16string_view a, std::u16string_view b);

class TFormBrowserIos;

// The selection button, whose face the window paints.
class SelectionButton : public QPushButton {
    Q_OBJECT
public:
    SelectionButton(TFormBrowserIos* form, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TFormBrowserIos* form_;
};

// The picture of the picture panel: draws its picture fitted into itself,
// through the contrast preview while that is on.
class PictureView : public QWidget {
    Q_OBJECT
public:
    explicit PictureView(QWidget* parent);

    void SetPicture(const QImage& picture);
    const QImage& Picture() const { return picture_; }
    void SetPreview(bool on, double contrast);
    bool PreviewOn() const { return previewOn_; }
    double PreviewContrast() const { return contrast_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
    QImage preview_;
    bool previewOn_ = false;
    double contrast_ = 1.0;
};

// The crop rectangle: moved by dragging its inside, sized by its corner
// grips, kept inside its parent and never smaller than 20 x 20.
class CropSelection : public QWidget {
    Q_OBJECT
public:
    static constexpr int GripSize = 14;
    static constexpr int MinSize = 20;
    explicit CropSelection(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class Drag { None, Move, TopLeft, TopRight, BottomLeft, BottomRight };
    Drag drag_ = Drag::None;
    QPoint pressAt_;
    QRect startGeometry_;
};

class TFormBrowserIos : public QWidget {
    Q_OBJECT
public:
    explicit TFormBrowserIos(QWidget* parent = nullptr);
    ~TFormBrowserIos() override;

    // The rows in grid order: folders, then files, each sorted.
    std::vector<TbrowserElement> browserItem;
    BrowserModeType BROWSER_MODE = BMT_Folder;

    // The window hidden while this one shows (the main window when unset),
    // and how a picked file reaches the attached-file panel
    // (TFormMain::resizePanelExtra when unset). Tests replace both.
    QWidget* MainForm = nullptr;
    std::function<void(bool isSmall, const std::u16string& path)> ShowAttachedFile;

    // Icon references into ImageBook, fetched at every showing.
    const QImage* BitmapFolder = nullptr;
    const QImage* BitmapFile = nullptr;
    const QImage* BitmapFilePlayable = nullptr;
    const QImage* BitmapFileImage = nullptr;
    const QImage* BtimapFilePdf = nullptr;
    const QImage* BtimapFileTxt = nullptr;
    const QImage* BtimapFileYTB = nullptr;
    const QImage* BtimapFileVideo = nullptr;
    const QImage* BtimapFileZip = nullptr;
    const QImage* BtimapFileDoc = nullptr;
    const QImage* BtimapFileHtml = nullptr;

    // ----- Listing and navigation ----------------------------------------------
    void FormShow();
    void FormClose();
    void FormResize();
    void TotalWork(std::u16string Path, bool ClearList);
    void AddItems(const std::vector<std::u16string>& Paths, bool IsFolder, bool ClearFirst);
    void FillGrid();
    const QImage* GetImage(std::u16string_view AImageName) const;
    void StringGrid1DrawColumnCell(QPainter& Canvas, const QRectF& Bounds, int Row);
    void StringGrid1Tap();
    void StringGrid1CellClick(int Column, int Row);
    void RowClicked(std::int32_t Row);
    void OpenRow(std::int32_t Row);
    void RefreshControl(QWidget* Control);
    void ButtonRootClick();
    void ButtonParentClick();
    void ButtonMusicFolderClick();
    void ButtonDownloadClick();
    void ButtonSDcardClick();
    void ShowFolderButtons();
    void ShowSdCardButtons();
    void ButtonSelectClick();
    void ButtonCancelClick();
    void ButtonCloseClick();
    void SetCaptions();
    void ScaleBars();
    // An item of the list variant carries its kind ("folder" or "file") as
    // Qt::UserRole data and its full path as Qt::UserRole + 1.
    void ListBox1ItemClick(QListWidgetItem* Item);
    // Controls whose events have no action here.
    void ButtonInternalClick() {}
    void ButtonExternalClick() {}
    void StringGrid1SelectCell() {}
    void ComboSonglistChange() {}

    // ----- File operations -------------------------------------------------------
    void ButtonSelectionClick();
    void ButtonSelectionPaint(QPainter& Canvas, const QRectF& Rect);
    std::int32_t CountSelected() const;
    void ResetSelection(std::int32_t Index);
    void LeaveSelectionAndRelist();
    void ButtonNewFolderClick();
    void ButtonDeleteClick();
    void DeleteFilesConfirmed();
    void DeleteFileConfirmed(std::int32_t Index);
    void DeleteFolderConfirmed(std::int32_t Index);
    void ButtonCutOrCopyClick(QWidget* Sender);
    void PrepareForCopyOrCut();
    void LabelInfo2Click();
    void ButtonCloseClipClick();
    void ButtonDeleteClipClick();
    void ButtonPasteClick();
    void StringGrid1Gesture() {}
    void ButtonSelectionDblClick() {}
    void PasteConfirmed(std::u16string TargetFolder);
    // Polled while a paste runs: shows its progress, and ends it once the
    // worker is done.
    void PasteTimerTimer();

    // ----- Picture panel -----------------------------------------------------------
    void ButtonCutImageClick();
    void TrackBarContrastChange();
    void ButtonRestoreContrastClick();
    void ButtonApplyContrastClick();
    void Button2Click();
    void ButtonSaveImageClick();
    void ButtonCancelImgClick();
    void ButtonCameraClick() {}
    void ButtonGalleryClick() {}
    // The slider in contrast units (0.1 .. 2.0).
    double ContrastValue() const;
    void SetContrastValue(double value);

    // ----- Controls ------------------------------------------------------------------
    QWidget* TopBar = nullptr;
    QPushButton* ButtonParent = nullptr;
    QPushButton* ButtonRoot = nullptr;
    QPushButton* ButtonMusicFolder = nullptr;
    QPushButton* ButtonDownload = nullptr;
    QPushButton* ButtonSDcard = nullptr;
    QPushButton* ButtonInternal = nullptr;
    QPushButton* ButtonExternal = nullptr;
    SelectionButton* ButtonSelection = nullptr;
    QPushButton* ButtonNewFolder = nullptr;
    QPushButton* ButtonDelete = nullptr;
    QPushButton* ButtonCut = nullptr;
    QPushButton* ButtonCopy = nullptr;
    QPushButton* ButtonPaste = nullptr;
    QPushButton* ButtonSelect = nullptr;

    QWidget* PanelSaveto = nullptr;
    QComboBox* ComboSongList = nullptr;
    QPushButton* ButtonCancel = nullptr;
    QPushButton* ButtonSave = nullptr;
    QWidget* PanelEditNameList = nullptr;

    QWidget* PanelTop = nullptr;
    QLabel* LabelInfo = nullptr;
    TLabel* LabelInfo2 = nullptr;
    QLabel* LabelPath = nullptr;

    QWidget* PanelBrowser = nullptr;
    QTableWidget* StringGrid1 = nullptr;
    QListWidget* ListBox1 = nullptr;

    QWidget* BottomBar = nullptr;
    QPushButton* ButtonGallery = nullptr;
    QPushButton* ButtonCamera = nullptr;
    QPushButton* ButtonClose = nullptr;
    QProgressBar* AniIndicator1 = nullptr;
    QProgressBar* ProgressPaste = nullptr; // which file of how many, and how far
    QTimer* PasteTimer = nullptr;

    QWidget* PanelClipBoard = nullptr;
    QPushButton* ButtonCloseClip = nullptr;
    QPushButton* ButtonDeleteClip = nullptr;
    QListWidget* ListBoxClipBoard = nullptr;

    QWidget* PanelPic = nullptr;
    QPushButton* ButtonCancelImg = nullptr;
    QLineEdit* EditImageName = nullptr;
    QPushButton* ButtonSaveImage = nullptr;
    QWidget* LayoutMiddle = nullptr;
    PictureView* Image1 = nullptr;
    CropSelection* Selection1 = nullptr;
    QPushButton* ButtonCutImage = nullptr;
    QSlider* TrackBarContrast = nullptr;
    QPushButton* ButtonApplyContrast = nullptr;
    QPushButton* ButtonRestoreContrast = nullptr;

    ImageBook Icons; // the icon collection "ImageBook"

    // Width over height of Image1, fitted into LayoutMiddle.
    double ImageAspect = 1.0;
    double BarScaleUsed = 1.0;
    // Contrast held by the preview effect (kept when the preview goes off).
    double EffectContrast = 1.0;
    // True while a paste runs: the window's controls wait, a second paste
    // and closing the window are refused meanwhile.
    bool Pasting = false;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildTopBar();
    void BuildPanels();
    void BuildPicturePanel();
    void PlaceOverlays();
    void FitImage();
    void TakePictureProportions();
    void ListingFailed(const std::u16string& Path, bool report);
    QWidget* MainWindow() const;
    void ShowPasteProgress();

    // The paste that runs, its worker, and the controls it disabled.
    std::unique_ptr<PasteJob> paste_;
    std::thread pasteWorker_;
    std::vector<std::pair<QWidget*, bool>> waitingControls_;
};
