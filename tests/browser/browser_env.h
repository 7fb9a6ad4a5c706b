// What the browser window tests share: one QApplication, a throw-away home
// and work folder, the browser and playback state at start values, English
// texts, modal boxes answered by a script, and a window whose main window
// and attached-file panel are stand-ins the test can watch.
#pragma once

#include "browser/browser_IOS.h"
#include "catalogue/UnitLang.h"
#include "catalogue/Utf.h"
#include "state/PlayState.h"
#include "ui/Dialogs.h"
#include "ui/MainW_Controls.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Returns the running QApplication if there is one, else creates it once; argc and argv are static
// because QApplication keeps references to them for as long as it lives, and the app is never
// deleted, so every test in the process shares it.
inline QApplication* BrowserTestApp() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
    static int argc = 1;
    static char name[] = "browser_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
}

// Both QString and std::u16string hold UTF-16, so Q and U convert without re-encoding.
inline QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}
inline std::u16string U(const QString& text) {
    return text.toStdU16String();
}

// Contrast ratio of two opaque colours as the WCAG defines it, 1 to 21
// (4.5 is what normal text needs to read well).
inline double ContrastRatio(QRgb a, QRgb b) {
    // Relative luminance: each 8-bit channel is turned into linear light, then weighted; white
    // gives 1.0 and black 0.0.
    const auto luminance = [](QRgb c) {
        const auto linear = [](int v8) {
            const double v = v8 / 255.0;
            // Dark values sit on the straight segment: 10 gives 0.0392, which is below 0.04045, so
            // the result is 0.0392 / 12.92 ≈ 0.00304.
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c));
    };
    const double la = luminance(a), lb = luminance(b);
    // The 0.05 keeps black from dividing by zero: white on black is 1.05 / 0.05 = 21, equal
    // colours give 1, and the order of a and b does not matter.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class BrowserEnv : public ::testing::Test {
protected:
    // The QApplication must exist before any widget, and the responder is installed before the
    // form is built so any box raised meanwhile is answered by the script.
    void SetUp() override {
        BrowserTestApp();
        ASSERT_TRUE(home_.isValid());
        ASSERT_TRUE(work_.isValid());
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* v = std::getenv(name);
            // nullopt marks a variable that was unset, so TearDown unsets it rather than setting
            // it empty.
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        // Anything the code under test writes under the home folder lands in the temporary one.
        setenv("HOME", home_.path().toUtf8().constData(), 1);
        unsetenv("XDG_CONFIG_HOME");
        ResetBrowserState();
        ResetPlayState();
        SetDefaultLanguage();
        responder = std::make_shared<Dialogs::ScriptedResponder>();
        Dialogs::SetResponder(responder);
        mainStandIn = std::make_unique<QWidget>();
        form = std::make_unique<TFormBrowserIos>();
        form->MainForm = mainStandIn.get();
        // Records every path handed on, but only the size flag of the last call.
        form->ShowAttachedFile = [this](bool small, const std::u16string& path) {
            handedOn.push_back(path);
            handedSmall = small;
        };
        mainStandIn->show();
    }

    void TearDown() override {
        form.reset();
        mainStandIn.reset();
        Dialogs::SetResponder(nullptr);
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    // Work-folder paths and fixtures.
    std::u16string Work(const QString& rel = {}) const {
        // An empty rel names the work folder itself.
        return U(rel.isEmpty() ? work_.path() : work_.filePath(rel));
    }
    void Dir(const QString& rel) const { ASSERT_TRUE(QDir(work_.path()).mkpath(rel)); }
    void File(const QString& rel, const QByteArray& content = "x") const {
        QFile f(work_.filePath(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QByteArray Read(const QString& rel) const {
        QFile f(work_.filePath(rel));
        // A missing file reads as "<missing>", so a failed comparison says why instead of showing
        // empty content.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    bool Exists(const QString& rel) const { return QFileInfo::exists(work_.filePath(rel)); }

    // Fixtures named by the system's bytes, which need not be valid UTF-8.
    std::string RawPath(const std::string& rel) const { return PathToSystem(Work()) + "/" + rel; }
    void RawDir(const std::string& rel) const {
        // Fails the test if the folder already exists or cannot be made.
        ASSERT_EQ(::mkdir(RawPath(rel).c_str(), 0755), 0) << rel;
    }
    void RawFile(const std::string& rel, const std::string& content) const {
        std::ofstream out(RawPath(rel), std::ios::binary);
        ASSERT_TRUE(out) << rel;
        out << content;
    }
    std::string RawRead(const std::string& rel) const {
        std::ifstream in(RawPath(rel), std::ios::binary);
        if (!in) return "<missing>";
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The row whose path names `rel` in the system's bytes; -1 when none.
    int RowOfRaw(const std::string& rel) const {
        // Compares in the system's bytes, so names that are not valid UTF-8 still match; the first
        // match wins.
        for (std::size_t i = 0; i < form->browserItem.size(); ++i)
            if (PathToSystem(form->browserItem[i].filename) == RawPath(rel))
                return static_cast<int>(i);
        return -1;
    }

    // Lists a work folder in a mode, as the navigation does.
    void List(BrowserModeType mode, const QString& rel = {}) {
        // The mode and the global CurrentPath are set before TotalWork, which lists the folder
        // into browserItem.
        form->BROWSER_MODE = mode;
        CurrentPath = Work(rel);
        form->TotalWork(CurrentPath, true);
    }
    std::vector<std::u16string> Titles() const {
        std::vector<std::u16string> out;
        for (const auto& row : form->browserItem)
            out.push_back(row.title);
        return out;
    }
    int RowOf(const std::u16string& title, bool folder) const {
        // Matching the folder flag as well tells apart a folder and a file that share a title.
        for (std::size_t i = 0; i < form->browserItem.size(); ++i)
            if (form->browserItem[i].title == title && form->browserItem[i].isFolder == folder)
                return static_cast<int>(i);
        return -1;
    }

    std::shared_ptr<Dialogs::ScriptedResponder> responder;
    std::unique_ptr<TFormBrowserIos> form;
    std::unique_ptr<QWidget> mainStandIn;
    std::vector<std::u16string> handedOn;
    bool handedSmall = true;

private:
    QTemporaryDir home_;
    QTemporaryDir work_;
    // Each variable's name with its value from before SetUp, restored in TearDown.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
