// What the window and panel tests share: one QApplication for the process,
// a throw-away home folder, the catalogue loaded, every shared value at its
// start value, and modal boxes answered by a script instead of a user.
#pragma once

#include "catalogue/DataFolder.h"
#include "catalogue/Messages.h"
#include "catalogue/Options.h"
#include "catalogue/StyleDef.h"
#include "catalogue/UnitLang.h"
#include "catalogue/UserBanks.h"
#include "player/SelectStyle.h"
#include "state/PlayState.h"
#include "ui/Dialogs.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

inline QApplication* TestApp() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
}

class WindowsEnv : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        ASSERT_TRUE(home_.isValid());
        SaveEnv("HOME");
        SaveEnv("XDG_CONFIG_HOME");
        setenv("HOME", home_.path().toUtf8().constData(), 1);
        unsetenv("XDG_CONFIG_HOME");
        InitDataFolder();
        ResetPlayState();
        ResetOptions();
        ResetStyleSelection();
        ResetUserBanks();
        SetDefaultLanguage();
        ClearStyleDefs();
        LoadStyleDefs();
        for (int bank = 0; bank < UserBankCount; ++bank)
            ClearUserBank(bank);
        CurBank = 1;
        CurLoc = 0;
        responder = std::make_shared<Dialogs::ScriptedResponder>();
        Dialogs::SetResponder(responder);
        sink_.emplace(&messages);
    }

    void TearDown() override {
        sink_.reset();
        Dialogs::SetResponder(nullptr);
        for (auto& [name, value] : savedEnv_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    QString HomePath() const { return home_.path(); }

    std::shared_ptr<Dialogs::ScriptedResponder> responder;
    RecordingMessages messages;

private:
    void SaveEnv(const char* name) {
        const char* value = std::getenv(name);
        savedEnv_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    QTemporaryDir home_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
    std::optional<ScopedMessageSink> sink_;
};

inline QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

#include "audio/bass.h"
#include "catalogue/Notices.h"
#include "ui/BigDisplay.h"
#include "ui/DrumEditDisplay.h"
#include "ui/MainW.h"
#include "ui/UnitInfo.h"

// The main window with the three secondary windows, as the loading window
// creates them. The maker's servers point at a closed local port, the audio
// runs on the no-sound device, and links are recorded instead of opened.
class MainWindowEnv : public WindowsEnv {
protected:
    void SetUp() override {
        WindowsEnv::SetUp();
        for (const char* name :
             {"BELLWICK_UPDATE_HOST", "BELLWICK_NOTICES_HOST", "BELLWICK_MAIN_HOST"})
            SaveEnvVar(name, "127.0.0.1:1");
        ResetNotices();
        AudioDevice = 0;
        SaveOptions(); // a start that finds its options file is not a first run
        main = std::make_unique<TFormMain>();
        // The version page (a closed port here) is fetched in the background.
        for (int i = 0; i < 2500 && main->VersionCheckPending; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        main->OpenLink = [this](const std::u16string& url) { opened.push_back(url); };
        main->DeviceSettleWait = [this](int ms) { waits.push_back(ms); };
        display = std::make_unique<TformDisplay>();
        formDisplay = display.get();
        drum = std::make_unique<TFormEditDrum>();
        FormEditDrum = drum.get();
        info = std::make_unique<TFormInfo>();
        FormInfo = info.get();
        Page = 1;
        PageSet = 0;
        UserMode = false;
        SaveMode = false;
        responder->messages.clear();
        responder->questions.clear();
    }

    void TearDown() override {
        FormInfo = nullptr;
        FormEditDrum = nullptr;
        formDisplay = nullptr;
        info.reset();
        drum.reset();
        display.reset();
        main.reset();
        BASS_Free();
        ResetNotices();
        for (auto it = env_.rbegin(); it != env_.rend(); ++it) {
            const auto& [name, value] = *it;
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        WindowsEnv::TearDown();
    }

    void SaveEnvVar(const char* name, const char* value) {
        const char* old = std::getenv(name);
        env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name, value, 1);
    }

    std::unique_ptr<TFormMain> main;
    std::unique_ptr<TformDisplay> display;
    std::unique_ptr<TFormEditDrum> drum;
    std::unique_ptr<TFormInfo> info;
    std::vector<std::u16string> opened;
    std::vector<int> waits;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> env_;
};
