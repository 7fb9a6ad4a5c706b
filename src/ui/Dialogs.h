// Every modal box of the windows goes through here, so that tests can
// answer them: a test installs its own Responder, which records the texts
// and returns scripted answers, instead of real boxes that would wait for a
// user.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace Dialogs {

enum class Answer { Yes, No };

class Responder {
public:
    virtual ~Responder() = default;
    // A box with one text and an OK button.
    virtual void Message(const QString& text) = 0;
    // A Yes/No question without icon (information kind when `info`).
    virtual Answer Question(const QString& text, bool info) = 0;
    // A one-line text input; empty optional when cancelled.
    virtual std::optional<QString> Input(const QString& title, const QString& prompt,
                                         const QString& proposed) = 0;
};

// Replaces the real boxes (pass nullptr to go back to them). Interface thread.
void SetResponder(std::shared_ptr<Responder> responder);

void ShowMessage(const QString& text);
Answer AskYesNo(const QString& text);
// The confirmation kind: the continuation runs only when the answer is Yes.
void ConfirmYesNo(const QString& text, const std::function<void()>& onYes);
std::optional<QString> InputQuery(const QString& title, const QString& prompt,
                                  const QString& proposed);

// A responder for tests: answers every question with `answer`, gives
// `inputAnswer` to inputs, and keeps what was asked.
class ScriptedResponder : public Responder {
public:
    Answer answer = Answer::No;
    std::optional<QString> inputAnswer;
    QStringList messages;
    QStringList questions;

    void Message(const QString& text) override { messages << text; }
    Answer Question(const QString& text, bool) override {
        questions << text;
        return answer;
    }
    std::optional<QString> Input(const QString&, const QString& prompt, const QString&) override {
        questions << prompt;
        return inputAnswer;
    }
};

} // namespace Dialogs
