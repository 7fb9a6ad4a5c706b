// The browser opened from the main window: the file button shows it, picking
// a file hands that file to the attached-file panel once, and closing it in
// any way brings the main window back.
#include "ui/test_windows_env.h"

#include "browser/browser_IOS.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTableWidget>
#include <QTest>

namespace {

class BrowserFromMain : public MainWindowEnv {
protected:
    void SetUp() override {
        MainWindowEnv::SetUp();
        ResetBrowserState();
        browser = std::make_unique<TFormBrowserIos>();
        FormBrowser = browser.get();
        folder = HomePath() + "/pictures";
        QDir().mkpath(folder);
        CurrentPath = folder.toStdU16String(); // the folder shown last
        main->resize(615, 552);
        main->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        FormBrowser = nullptr;
        browser.reset();
        MainWindowEnv::TearDown();
    }

    // Clicks the grid row showing `title`, as a user does.
    void ClickRow(const QString& title) {
        int row = -1;
        for (std::size_t i = 0; i < browser->browserItem.size(); ++i)
            if (browser->browserItem[i].title == title.toStdU16String()) row = static_cast<int>(i);
        ASSERT_GE(row, 0) << title.toStdString();
        QTableWidget* grid = browser->StringGrid1;
        const QRect cell = grid->visualRect(grid->model()->index(row, 0));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    }

    std::unique_ptr<TFormBrowserIos> browser;
    QString folder;
};

TEST_F(BrowserFromMain, FileButtonOpensTheBrowserAndAPickedPictureIsShown) {
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(folder + "/cover.png"));

    QTest::mouseClick(main->ButtonFile, Qt::LeftButton);
    EXPECT_TRUE(responder->messages.isEmpty());
    ASSERT_TRUE(browser->isVisible());
    EXPECT_EQ(browser->BROWSER_MODE, BMT_ExtraFile);
    EXPECT_FALSE(main->isVisible()) << "the main window hides while the browser is shown";

    ClickRow("cover.png");
    EXPECT_FALSE(browser->isVisible());
    EXPECT_TRUE(main->isVisible());
    const std::u16string path = (folder + "/cover.png").toStdU16String();
    EXPECT_EQ(ExtraFile.get(), path);
    EXPECT_TRUE(main->PanelExtraFile->isVisible());
    EXPECT_FALSE(main->ExtraSmall);
    EXPECT_TRUE(main->ImageExtraFile->isVisibleTo(main->PanelExtraFile));
}

TEST_F(BrowserFromMain, ClosingTheBrowserBringsTheMainWindowBackWithNothingPicked) {
    QTest::mouseClick(main->ButtonFile, Qt::LeftButton);
    ASSERT_TRUE(browser->isVisible());
    QTest::mouseClick(browser->ButtonClose, Qt::LeftButton);
    EXPECT_FALSE(browser->isVisible());
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(ExtraFile.get().empty());
    EXPECT_FALSE(main->PanelExtraFile->isVisible());
}

// The browser shows the picked file itself; the main window's 75 ms check
// then finds it shown and neither shows nor reports it a second time.
TEST_F(BrowserFromMain, PickedFileIsHandedOverOnce) {
    QFile broken(folder + "/broken.png");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();
    QTest::mouseClick(main->ButtonFile, Qt::LeftButton);
    ClickRow("broken.png");
    ASSERT_EQ(responder->messages.size(), 1);
    main->Timer1Timer();
    EXPECT_EQ(responder->messages.size(), 1) << responder->messages.join(" | ").toStdString();
}

TEST_F(BrowserFromMain, PictureThatCannotBeSavedIsReportedInTheUsersLanguage) {
    for (const auto& [lang, start] : {std::pair{u"en", "Cannot save the file"},
                                      std::pair{u"it", "Impossibile salvare il file"}}) {
        SetLanguage(lang);
        QFile taken(folder + "/take.jpg");
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly)); // a file of that name exists
        taken.close();
        CurrentPath = folder.toStdU16String();
        browser->EditImageName->setText("take");
        responder->messages.clear();
        browser->ButtonSaveImageClick();
        ASSERT_EQ(responder->messages.size(), 1);
        EXPECT_TRUE(responder->messages[0].startsWith(start))
            << responder->messages[0].toStdString();
        EXPECT_TRUE(responder->messages[0].contains("take.jpg"));
    }
}

} // namespace
