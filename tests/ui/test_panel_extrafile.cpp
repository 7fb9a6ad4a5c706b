// The attached-file panel: file kinds by ending, the full and small forms
// and their transitions, the document view, the missing-file message and
// the settings-file move. The file button opens the browser (browser tests).
#include "test_windows_env.h"

#include "catalogue/Utf.h"
#include "files/file_fixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Kind = TFormMain::ExtraKind;
using View = TFormMain::TWebBrowser::View;

// Matching ignores case (JPG, Png) and looks only at the last letters: "/tmp/mytxt" and a bare
// "pdf" count as documents without a dot. ".jpe" is a picture but ".jpeg" is not, ".html" is a
// document but ".htm" is not, and a trailing ".bak" hides ".png".
TEST(ExtraFileKind, RecognisedByEndingOfUpperCasedPath) {
    struct Case {
        std::u16string path;
        Kind kind;
    };
    // A full-width letter in the ending is not folded to its ASCII form, so "cover.Ｐng" is no
    // picture.
    const Case cases[] = {
        {u"/Users/u/Song.JPG", Kind::Picture},
        {u"/Users/u/song.jpe", Kind::Picture},
        {u"/x/a.bmp", Kind::Picture},
        {u"/x/a.Png", Kind::Picture},
        {u"/x/a.gif", Kind::Picture},
        {u"/Users/u/song.jpeg", Kind::None},
        {u"/x/notes.txt", Kind::Document},
        {u"/x/lyrics.rft", Kind::Document},
        {u"/x/sheet.doc", Kind::Document},
        {u"/x/page.html", Kind::Document},
        {u"/x/sheet.docx", Kind::Document},
        {u"/x/score.pdf", Kind::Document},
        {u"/tmp/mytxt", Kind::Document},
        {u"pdf", Kind::Document},
        {u"/x/page.htm", Kind::None},
        {u"/x/a.png.bak", Kind::None},
        {u"", Kind::None},
        {u"/x/cover.Ｐng", Kind::None},
    };
    // The path goes into the failure message so a failing case names itself.
    for (const Case& c : cases)
        EXPECT_EQ(TFormMain::ExtraFileKind(c.path), c.kind) << ToUtf8(c.path);
}

// Fixture for the panel: the main window is shown and its events are processed once so widgets
// have real geometry, and an "attached" folder under the home path holds each test's files.
class ExtraPanel : public MainWindowEnv {
protected:
    void SetUp() override {
        MainWindowEnv::SetUp();
        main->resize(615, 552);
        main->show();
        QApplication::processEvents();
        dir = HomePath() + "/attached";
        QDir().mkpath(dir);
    }

    // Writes a 64 by 48 PNG; the bounded-file test checks that exact size back.
    std::u16string Picture(const QString& name) {
        QImage img(64, 48, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        const QString path = dir + "/" + name;
        img.save(path, "PNG");
        return path.toStdU16String();
    }
    std::u16string TextFile(const QString& name, const QByteArray& bytes) {
        const QString path = dir + "/" + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path.toStdU16String();
    }
    // The painter is destroyed before the writer when the function returns, which finishes the PDF
    // before any caller opens it.
    std::u16string Pdf(const QString& name) {
        const QString path = dir + "/" + name;
        QPdfWriter writer(path);
        QPainter p(&writer);
        p.drawText(100, 100, "Score");
        return path.toStdU16String();
    }
    // As the main window's 75 ms tick hands a new attached file over.
    void Attach(const std::u16string& path) {
        // ExtraFile is set before the panel is resized for the path, the same order the tick uses,
        // so the panel code sees the new name when it reads it.
        ExtraFile.set(path);
        main->resizePanelExtra(false, path);
    }
    // The full panel covers exactly these four layouts stacked together, so their summed height is
    // the height the panel is expected to take.
    int FullHeight() const {
        return main->GridLayoutFamily->height() + main->GridLayoutDisplay->height() +
               main->layoutcaptions->height() + main->layoutPanelMeters->height();
    }
    // isVisibleTo asks about visibility relative to the main window, so the answer does not depend
    // on the window being mapped by the system.
    bool Shown(QWidget* w) const { return w->isVisibleTo(main.get()); }

    QString dir;
};

// In full form the panel starts at the top left, spans the window's width and hides the upper row.
// The picture is shown and the browser is not, the full-screen icon is turned 180 degrees (0 in
// small form), and nothing is reported.
TEST_F(ExtraPanel, PictureOpensFullAboveTheRowsBelowTheBankGrid) {
    Attach(Picture("drums.png"));
    EXPECT_TRUE(Shown(main->PanelExtraFile));
    EXPECT_FALSE(main->ExtraSmall);
    EXPECT_FALSE(Shown(main->LayoutCupper));
    EXPECT_TRUE(Shown(main->ImageExtraFile));
    EXPECT_FALSE(main->ImageExtraFile->pixmap().isNull());
    EXPECT_FALSE(Shown(main->WebBrowser1));
    EXPECT_EQ(main->PanelExtraFile->geometry(), QRect(0, 0, main->width(), FullHeight()));
    EXPECT_EQ(FullHeight(), main->LayoutMiddle->y() + main->LayoutCBottom->y())
        << "the panel ends where the bottom row begins";
    EXPECT_EQ(main->ImageFullSCr->property("rotation").toInt(), 180);
    EXPECT_TRUE(Shown(main->ImageExCtrls));
    EXPECT_TRUE(responder->messages.isEmpty());
}

// Each picture ending is written in its own format and must decode by content, not only be classed
// by name.
TEST_F(ExtraPanel, EveryPictureEndingIsDecoded) {
    // The smallest GIF: one transparent pixel (Qt writes no GIF of its own).
    static const unsigned char gif[] = {
        0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
        0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
    QImage img(32, 24, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    struct Case {
        QString name;
        const char* format; // nullptr: the GIF above
    };
    for (const Case& c : {Case{"a.JPG", "JPEG"}, Case{"b.jpe", "JPEG"}, Case{"c.Bmp", "BMP"},
                          Case{"d.gif", nullptr}}) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = dir + "/" + c.name;
        if (c.format) {
            ASSERT_TRUE(img.save(path, c.format));
        } else {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(reinterpret_cast<const char*>(gif), sizeof gif);
        }
        // Clearing the image first means a non-null pixmap afterwards comes from this file, not
        // from the previous case.
        main->ImageExtraFile->clear();
        Attach(path.toStdU16String());
        EXPECT_FALSE(main->ImageExtraFile->pixmap().isNull());
        EXPECT_TRUE(Shown(main->ImageExtraFile));
    }
    EXPECT_TRUE(responder->messages.isEmpty());
}

// A document hides the picture and arms TimerWeb for 200 ms; the test fires the handler itself
// rather than waiting.
TEST_F(ExtraPanel, DocumentsOpenInTheViewAfterTheTimer) {
    struct Case {
        std::u16string path;
        View view;
    };
    // Text and HTML both land in the text view, a PDF in the PDF view, and a .docx holding only
    // "PK" is marked unsupported.
    const Case cases[] = {
        {TextFile("notes.txt", "Verse 1\nChorus"), View::Text},
        {TextFile("page.html", "<html><body><h1>Set list</h1><script>x()</script></body></html>"),
         View::Text},
        {Pdf("score.pdf"), View::Pdf},
        {TextFile("sheet.docx", "PK"), View::Unsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.path));
        Attach(c.path);
        EXPECT_FALSE(Shown(main->ImageExtraFile));
        EXPECT_TRUE(main->TimerWeb->isActive());
        EXPECT_EQ(main->TimerWeb->interval(), 200);
        main->TimerWebTimer();
        // Loading may finish later than the handler call, so the test polls PagePending for up to
        // 5 s before checking the view.
        QTRY_VERIFY_WITH_TIMEOUT(!main->WebBrowser1->PagePending(), 5000);
        EXPECT_FALSE(main->TimerWeb->isActive());
        EXPECT_TRUE(Shown(main->WebBrowser1));
        EXPECT_EQ(main->WebBrowser1->Url(), "file://" + Q(c.path));
        EXPECT_EQ(main->WebBrowser1->Shown(), c.view);
    }
    // The text view is reused across documents, so the last attach must replace its content with
    // exactly the new text.
    auto* text = main->WebBrowser1->findChild<QTextBrowser*>("WebBrowserText");
    ASSERT_NE(text, nullptr);
    Attach(TextFile("notes2.txt", "Verse 1\nChorus"));
    main->TimerWebTimer();
    EXPECT_EQ(text->toPlainText(), "Verse 1\nChorus");
}

// A picture attached while the document's timer is still running must cancel the pending view.
TEST_F(ExtraPanel, PictureRightAfterADocumentStopsTheDocumentsPendingView) {
    Attach(TextFile("sheet.doc", "x"));
    ASSERT_TRUE(main->TimerWeb->isActive());
    Attach(Picture("cover.png")); // within the document's 200 ms
    // 350 ms is past the 200 ms timer, so a timer left running would already have opened the
    // document view.
    QTest::qWait(350);
    EXPECT_FALSE(Shown(main->WebBrowser1)) << "the document's view opened over the picture";
    EXPECT_EQ(main->WebBrowser1->Shown(), View::Empty);
    EXPECT_TRUE(Shown(main->ImageExtraFile));
}

// A large text is shown by its head only, with a line saying it goes on;
// the rest is never read.
TEST_F(ExtraPanel, LargeTextShowsItsBeginningAndSaysItWasCut) {
    // Each line is 99 'a's plus a newline, 100 bytes, repeated until the text reaches 5 MiB, well
    // past the cut.
    QByteArray line(99, 'a');
    line += '\n';
    QByteArray big;
    while (big.size() < 5 * 1024 * 1024)
        big += line;
    big += "\xc3\xa9 the end"; // an "e acute" in UTF-8 past the cut
    // A page's words cost far more to lay out than a text's lines: this one
    // is mostly blank lines, which cost next to nothing.
    const QByteArray page = "<p>" + line + "</p>" + QByteArray(5 * 1024 * 1024, '\n') + big;
    auto* text = main->WebBrowser1->findChild<QTextBrowser*>("WebBrowserText");
    ASSERT_NE(text, nullptr);
    struct Case {
        const char* name;
        QByteArray bytes;
        qsizetype atLeast; // characters shown
    };
    // The plain text must show over 200 KiB; the page only needs its first paragraph of 99 'a's,
    // since its blank lines produce nearly no characters.
    for (const Case& c : {Case{"big.txt", big, 200 * 1024}, Case{"big.html", page, 99}}) {
        SCOPED_TRACE(c.name);
        Attach(TextFile(c.name, c.bytes));
        main->TimerWebTimer();
        QTRY_VERIFY_WITH_TIMEOUT(!main->WebBrowser1->PagePending(), 5000);
        EXPECT_EQ(main->WebBrowser1->Shown(), View::Text);
        const QString shown = text->toPlainText();
        // The shown text is at most the 2 MiB limit plus room for the notice line.
        EXPECT_LE(shown.size(), 2 * 1024 * 1024 + 200);
        EXPECT_GT(shown.size(), c.atLeast);
        EXPECT_TRUE(shown.startsWith("aaaa"));
        EXPECT_TRUE(shown.trimmed().endsWith(Q(MsgTextCut))) << shown.right(80).toStdString();
        EXPECT_FALSE(shown.contains("the end"));
    }
    // A text right at the limit is shown whole, without the line.
    Attach(TextFile("small.txt", big.left(2 * 1024 * 1024)));
    main->TimerWebTimer();
    EXPECT_FALSE(text->toPlainText().contains(Q(MsgTextCut)));
}

// Pages built to hurt the window: nested past what layout can take (a stack
// overflow at 8000 tables, minutes at 21), a page of the size limit nested
// all the way down, and one whose one paragraph takes long to lay out. None
// is laid out on the window's thread: each is named by the notice instead,
// and the window goes on answering meanwhile.
TEST_F(ExtraPanel, PagesThatWouldHurtTheWindowAreNotShown) {
    // 8000 nested tables go past what layout can take, while 21 nested tables around one "x" are
    // small yet slow to lay out.
    QByteArray deepTables;
    for (int i = 0; i < 8000; ++i)
        deepTables += "<table><tr><td>";
    QByteArray slowTables;
    for (int i = 0; i < 21; ++i)
        slowTables += "<table><tr><td>";
    slowTables += "x";
    // Nested blocks and one unbroken paragraph each grow to just under 256 KiB.
    QByteArray deepBlocks;
    while (deepBlocks.size() < 256 * 1024 - 16)
        deepBlocks += "<div><ul>";
    QByteArray longParagraph;
    while (longParagraph.size() < 256 * 1024 - 16)
        longParagraph += "drum ";
    struct Case {
        const char* name;
        QByteArray page;
    };
    const Case cases[] = {{"deep-tables.html", deepTables},
                          {"slow-tables.html", slowTables},
                          {"deep-blocks.html", deepBlocks},
                          {"long-paragraph.html", longParagraph}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attach(TextFile(c.name, c.page));
        main->TimerWebTimer();
        bool answered = false;
        // The single-shot is posted after the handler; if it runs within 1 s, the window's thread
        // was not held by laying out the page.
        QTimer::singleShot(0, [&] { answered = true; });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 1000);
        QTRY_VERIFY_WITH_TIMEOUT(!main->WebBrowser1->PagePending(), 5000);
        EXPECT_EQ(main->WebBrowser1->Shown(), View::Unsupported);
        auto* notice = main->WebBrowser1->findChild<QLabel*>("WebBrowserNotice");
        ASSERT_NE(notice, nullptr);
        // The notice begins with the not-shown message and ends with the file's name.
        EXPECT_TRUE(notice->text().startsWith(Q(MsgDocumentNotShown)));
        EXPECT_TRUE(notice->text().endsWith(c.name));
    }
}

// What a page names is read only as a regular file of bounded size: a
// device that never ends, a pipe that blocks, a file too big or a picture
// too large give an empty picture or style sheet, and the page itself is
// shown; a picture beside the page is.
TEST_F(ExtraPanel, APagesPicturesAndStyleSheetsAreReadOnlyAsBoundedFiles) {
    // Every refused source is set up here: pipes with no writer, a file just over 64 MiB (one byte
    // written at 64 << 20), a 20000 by 1000 picture, and one ordinary 64 by 48 PNG.
    const std::u16string picture = Picture("ok.png");
    WatchedFifo pipe(QFile::encodeName(dir + "/pipe.png").toStdString());
    {
        std::ofstream sparse(QFile::encodeName(dir + "/huge.png").toStdString());
        sparse.seekp(64 << 20);
        sparse.put('x');
    }
    QImage(20000, 1000, QImage::Format_Mono).save(dir + "/large.png", "PNG");
    // The page asks for /dev/zero both as a style sheet and as a picture, then the pipes and big
    // files, the ordinary PNG by a relative name, and the same PNG by its full path.
    const QByteArray page = "<html><head><link rel=stylesheet href=\"/dev/zero\">"
                            "<link rel=stylesheet href=\"pipe.css\"></head><body>"
                            "<p>Set list</p><img src=\"/dev/zero\"><img src=\"pipe.png\">"
                            "<img src=\"huge.png\"><img src=\"large.png\"><img src=\"ok.png\">"
                            "<img src=\"" +
                            QFile::encodeName(Q(picture)) + "\"></body></html>";
    WatchedFifo cssPipe(QFile::encodeName(dir + "/pipe.css").toStdString());
    Attach(TextFile("page.html", page));
    main->TimerWebTimer();
    QTRY_VERIFY_WITH_TIMEOUT(!main->WebBrowser1->PagePending(), 5000);
    ASSERT_EQ(main->WebBrowser1->Shown(), View::Text);
    // Neither pipe may have had a reader wait on it while the page was loaded.
    EXPECT_FALSE(pipe.readerWaited());
    EXPECT_FALSE(cssPipe.readerWaited());
    auto* text = main->WebBrowser1->findChild<QTextBrowser*>("WebBrowserText");
    EXPECT_TRUE(text->toPlainText().contains("Set list"));
    auto pictureSize = [&](const char* src) {
        return qvariant_cast<QImage>(
                   text->document()->resource(QTextDocument::ImageResource, QUrl(src)))
            .size();
    };
    // A refused picture comes back as a 1 by 1 image rather than failing, while the ordinary PNG
    // keeps its 64 by 48 size.
    for (const char* refused : {"/dev/zero", "pipe.png", "huge.png", "large.png"})
        EXPECT_EQ(pictureSize(refused), QSize(1, 1)) << refused;
    EXPECT_EQ(pictureSize("ok.png"), QSize(64, 48));
    EXPECT_EQ(text->document()->resource(QTextDocument::StyleSheetResource, QUrl("/dev/zero")),
              QVariant(QString()));
    // Repainting asks for the resources again, and the pipe must still not hold a reader.
    text->viewport()->repaint(); // drawing asks for the pictures again
    EXPECT_FALSE(pipe.readerWaited());
}

// A text of one long line is shown in lines the view can lay out at once;
// cut inside a character, it ends before that character, still read as UTF-8.
TEST_F(ExtraPanel, OneLongLineIsShownInPiecesAndCutBeforeAWholeCharacter) {
    // 2 MiB minus 1 'a's followed by two two-byte characters, so the 2 MiB cut falls after the
    // lead byte 0xC3 of the first one.
    QByteArray big(2 * 1024 * 1024 - 1, 'a');
    big += "\xc3\xa9\xc3\xa9"; // the cut falls after the first byte of the first "e acute"
    auto* text = main->WebBrowser1->findChild<QTextBrowser*>("WebBrowserText");
    Attach(TextFile("cut.txt", big));
    main->TimerWebTimer();
    const QString shown = text->toPlainText();
    EXPECT_TRUE(shown.startsWith("aaaa"));
    // A leftover 0xC3 shown as a character would mean the bytes were read as Latin-1; a
    // replacement character would mean the split byte was decoded rather than dropped.
    EXPECT_FALSE(shown.contains(QChar(0xC3))) << "read as Latin-1";
    EXPECT_FALSE(shown.contains(QChar(0xFFFD)));
    // The text is split into 4096-character lines: 2097151 'a's make 511 full lines and a last one
    // of 4095.
    EXPECT_EQ(shown.left(shown.indexOf(u'\n')), QString(4096, u'a'));
    for (const QString& line : shown.split(u'\n'))
        EXPECT_LE(line.size(), 4096);
}

// A pipe named like a text never holds the window: it reads as nothing.
TEST_F(ExtraPanel, PipeNamedLikeATextDoesNotWaitForAWriter) {
    // A FIFO with a text ending makes opening it for reading able to block until a writer shows
    // up.
    const QString fifo = dir + "/notes.txt";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    std::atomic<bool> done{false}, unblocked{false};
    // Should the view wait for a writer, this one comes after a while and
    // lets it go, so the test ends and reports it.
    std::thread writer([&] {
        for (int i = 0; i < 50 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (done) return;
        unblocked = true;
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
        if (fd >= 0) ::close(fd);
    });
    main->WebBrowser1->Navigate("file://" + fifo);
    // done is set only after Navigate returns; if unblocked is still false, Navigate did not need
    // the writer.
    done = true;
    writer.join();
    EXPECT_FALSE(unblocked) << "the view waited for a writer on the pipe";
    EXPECT_EQ(main->WebBrowser1->findChild<QTextBrowser*>("WebBrowserText")->toPlainText(), "");
}

// A name that is not UTF-8 (as the browser hands it over, its bytes kept)
// names the very file: it is shown, not reported missing.
TEST_F(ExtraPanel, FileWhoseNameIsNotUtf8IsShown) {
    // The names carry the byte 0xE9 on its own, which is not valid UTF-8, so they are written with
    // system calls on the raw bytes.
    const std::string folder = QFile::encodeName(dir).toStdString();
    // Qt cannot name these files, so neither can the home folder's clean-up.
    std::vector<std::string> written;
    // The destructor unlinks every written path when the test ends, early returns from a failed
    // assertion included.
    struct Remove {
        std::vector<std::string>& paths;
        ~Remove() {
            for (const std::string& path : paths)
                ::unlink(path.c_str());
        }
    } remove{written};
    const auto write = [&](const std::string& name, const QByteArray& bytes) {
        const std::string path = folder + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        written.push_back(path);
        EXPECT_EQ(::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
        ::close(fd);
        // The name goes back into the program's own path form, its bytes kept, as the browser
        // would hand it over.
        return PathFromSystem(path);
    };
    QByteArray png;
    QBuffer pngBuffer(&png);
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(Qt::red);
    img.save(&pngBuffer, "PNG");
    // The inner scope ends the painter and the writer so the PDF bytes are complete before the
    // cases use them.
    QByteArray pdf;
    {
        QBuffer pdfBuffer(&pdf);
        pdfBuffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&pdfBuffer);
        QPainter p(&writer);
        p.drawText(100, 100, "Score");
    }
    struct Case {
        std::string name;
        QByteArray bytes;
        View view; // Empty for a picture
    };
    // A picture, a text, a text whose name also has a space, and a PDF, each under a name that is
    // not UTF-8.
    for (const Case& c :
         {Case{"caf\xe9.png", png, View::Empty}, Case{"caf\xe9.txt", "Verse", View::Text},
          Case{"caf\xe9 copy.txt", "Chorus", View::Text}, Case{"caf\xe9.pdf", pdf, View::Pdf}}) {
        SCOPED_TRACE(c.name);
        const std::u16string path = write(c.name, c.bytes);
        Attach(path);
        EXPECT_TRUE(responder->messages.isEmpty()) << responder->messages.join(" | ").toStdString();
        EXPECT_TRUE(Shown(main->PanelExtraFile));
        if (c.view == View::Empty) {
            EXPECT_TRUE(Shown(main->ImageExtraFile));
            EXPECT_FALSE(main->ImageExtraFile->pixmap().isNull());
            continue;
        }
        main->TimerWebTimer();
        EXPECT_EQ(main->WebBrowser1->Shown(), c.view);
        // The contents are plain ASCII, so reading them as Latin-1 gives the expected text.
        if (c.view == View::Text)
            EXPECT_EQ(main->WebBrowser1->findChild<QTextBrowser*>("WebBrowserText")->toPlainText(),
                      QString::fromLatin1(c.bytes));
        else
            EXPECT_EQ(main->WebBrowser1->findChild<QPdfDocument*>()->pageCount(), 1);
    }
    // A missing one is reported by its shown name.
    const std::u16string missing = PathFromSystem(folder + "/gone\xe9.png");
    Attach(missing);
    ASSERT_EQ(responder->messages.size(), 1);
    EXPECT_TRUE(responder->messages[0].contains(QString("gone") + QChar(0xFFFD) + ".png"));
}

// Our own texts of the panel exist in Italian too.
TEST_F(ExtraPanel, PanelTextsFollowTheLanguage) {
    // With Italian selected, both the unsupported-document notice and the picture error come out
    // in Italian.
    SetLanguage(u"it");
    Attach(TextFile("sheet.doc", "x"));
    main->TimerWebTimer();
    auto* notice = main->WebBrowser1->findChild<QLabel*>("WebBrowserNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->text().startsWith("Questo tipo di documento"))
        << notice->text().toStdString();
    Attach(TextFile("broken.png", "not a picture"));
    ASSERT_EQ(responder->messages.size(), 1);
    EXPECT_TRUE(responder->messages[0].startsWith("Impossibile mostrare l'immagine"));
    EXPECT_TRUE(responder->messages[0].contains("broken.png"));
}

// Replacing a shown picture with a missing file gives exactly one English message, hides the panel
// and brings the upper row back.
TEST_F(ExtraPanel, MissingFileReportedOnceAndPanelHidden) {
    Attach(Picture("drums.png"));
    const std::u16string missing = (dir + "/gone.png").toStdU16String();
    Attach(missing);
    EXPECT_EQ(responder->messages, QStringList{"File \"" + Q(missing) + "\" Not Found!"});
    EXPECT_FALSE(Shown(main->PanelExtraFile));
    EXPECT_TRUE(Shown(main->LayoutCupper));

    responder->messages.clear();
    // An empty name only closes the panel and reports nothing.
    Attach(u"");
    EXPECT_TRUE(responder->messages.isEmpty()) << "an empty name closes silently";
    // A folder whose name ends in ".txt" is reported like a missing file.
    QDir().mkpath(dir + "/folder.txt");
    Attach((dir + "/folder.txt").toStdU16String());
    EXPECT_EQ(responder->messages.size(), 1) << "a folder is no file";
}

// An undecodable picture still lays the panel out and is then reported once by its name.
TEST_F(ExtraPanel, UndecodablePictureIsReportedAfterPanelIsLaidOut) {
    Attach(TextFile("broken.png", "not a picture"));
    EXPECT_TRUE(Shown(main->PanelExtraFile));
    ASSERT_EQ(responder->messages.size(), 1);
    EXPECT_TRUE(responder->messages[0].contains("broken.png"));
}

// Full to small: a 180 by 100 box at the top right, icon at 0 degrees, controls hidden and upper
// row shown, with the document still visible.
TEST_F(ExtraPanel, FullSmallFullKeepsDocumentVisible) {
    Attach(Pdf("score.pdf"));
    main->TimerWebTimer();
    main->ImageFullSCrClick();
    EXPECT_TRUE(main->ExtraSmall);
    EXPECT_EQ(main->PanelExtraFile->geometry(), QRect(main->width() - 180, 0, 180, 100));
    EXPECT_EQ(main->ImageFullSCr->property("rotation").toInt(), 0);
    EXPECT_FALSE(Shown(main->ImageExCtrls));
    EXPECT_TRUE(Shown(main->LayoutCupper));
    EXPECT_TRUE(Shown(main->WebBrowser1));
    EXPECT_EQ(ExtraFile.get(), main->WebBrowser1->Url().mid(7).toStdU16String());

    main->ImageFullSCrClick();
    EXPECT_FALSE(main->ExtraSmall);
    EXPECT_EQ(main->PanelExtraFile->width(), main->width());
    EXPECT_FALSE(Shown(main->LayoutCupper));
    EXPECT_TRUE(Shown(main->WebBrowser1));

    main->ImageFullSCrClick();
    // Going small again and clicking the box returns it to full.
    main->PanelExtraFileClick(); // a click on the small box enlarges it
    EXPECT_FALSE(main->ExtraSmall);
}

// In full form a resize lays the panel out again at the new width of 700.
TEST_F(ExtraPanel, ResizeClosesSmallBoxAndRelaysFullPanel) {
    Attach(Picture("drums.png"));
    main->resize(700, 560);
    QApplication::processEvents();
    EXPECT_TRUE(Shown(main->PanelExtraFile));
    EXPECT_EQ(main->PanelExtraFile->width(), 700);

    main->ImageFullSCrClick();
    ASSERT_TRUE(main->ExtraSmall);
    // Resizing while in small form closes the box and forgets the attached file.
    main->resize(640, 540);
    QApplication::processEvents();
    EXPECT_FALSE(Shown(main->PanelExtraFile));
    EXPECT_TRUE(ExtraFile.get().empty());
}

// The controls icon shows the upper row and shortens the panel by the bottom row's height, so the
// panel ends where the upper row begins; a second click undoes both.
TEST_F(ExtraPanel, ControlsIconTogglesUpperRowAndPanelHeight) {
    Attach(Picture("drums.png"));
    const int full = main->PanelExtraFile->height();
    main->ImageExCtrlsClick();
    EXPECT_TRUE(Shown(main->LayoutCupper));
    EXPECT_EQ(main->PanelExtraFile->height(), full - main->LayoutCBottom->height());
    EXPECT_EQ(main->LayoutCupper->y() + main->LayoutMiddle->y(), main->PanelExtraFile->height());
    main->ImageExCtrlsClick();
    EXPECT_FALSE(Shown(main->LayoutCupper));
    EXPECT_EQ(main->PanelExtraFile->height(), full);
}

// Closing detaches the file and empties the view, so saving to user bank 0,0 afterwards stores an
// empty attached-file entry.
TEST_F(ExtraPanel, CloseIconDetachesFileSoLaterSaveStoresNone) {
    Attach(TextFile("notes.txt", "x"));
    main->TimerWebTimer();
    main->ImageCloseTextClick();
    EXPECT_FALSE(Shown(main->PanelExtraFile));
    EXPECT_FALSE(Shown(main->WebBrowser1));
    EXPECT_TRUE(Shown(main->LayoutCupper));
    EXPECT_TRUE(ExtraFile.get().empty());
    EXPECT_EQ(main->WebBrowser1->Shown(), View::Empty);
    SaveToUserBank(0, 0);
    EXPECT_TRUE(ReadCell(UserBanks[0][0].extrafilestring).empty());
}

// Cases: only the old file moves to the new name; when both exist the new one is kept; with
// neither there is still no file. The old file is gone every time.
TEST_F(ExtraPanel, CheckAndMoveIniMovesUnlessNewExists) {
    namespace fs = std::filesystem;
    const fs::path folder = dir.toStdString();
    const auto write = [](const fs::path& p, const char* text) {
        QFile f(QString::fromStdString(p.string()));
        f.open(QIODevice::WriteOnly);
        f.write(text);
    };
    const auto read = [](const fs::path& p) {
        QFile f(QString::fromStdString(p.string()));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    };
    struct Case {
        const char* oldText; // nullptr: no file
        const char* newText;
        QByteArray expectNew;
    };
    for (const Case& c : {Case{"old", nullptr, "old"}, Case{"old", "new", "new"},
                          Case{nullptr, nullptr, "<none>"}}) {
        const fs::path oldPath = folder / "old.ini";
        const fs::path newPath = folder / "new.ini";
        // Both files are removed first so each case starts clean; std::filesystem::remove on a
        // missing path returns false without throwing.
        fs::remove(oldPath);
        fs::remove(newPath);
        if (c.oldText) write(oldPath, c.oldText);
        if (c.newText) write(newPath, c.newText);
        main->CheckAndMoveINI(FromUtf8(oldPath.string()), FromUtf8(newPath.string()));
        EXPECT_FALSE(fs::exists(oldPath));
        EXPECT_EQ(read(newPath), c.expectNew);
    }
}

} // namespace
