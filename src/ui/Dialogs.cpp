/*
 * Routes every message, yes/no question and one-line input through a single shared Responder,
 * which by default shows real Qt boxes over the active window. SetResponder swaps it. Each call
 * first copies the shared_ptr, so a responder that is replaced while its box is open stays alive
 * until that call returns.
 */
#include "ui/Dialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>

namespace Dialogs {
namespace {

// The real boxes, modal over the active window. Their texts often carry file
// and folder names, so they are shown as plain text, never read as markup.
class BoxResponder : public Responder {
public:
    void Message(const QString& text) override {
        QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok,
                        QApplication::activeWindow());
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    Answer Question(const QString& text, bool info) override {
        QMessageBox box(info ? QMessageBox::Information : QMessageBox::NoIcon,
                        QApplication::applicationName(), text, QMessageBox::Yes | QMessageBox::No,
                        QApplication::activeWindow());
        box.setTextFormat(Qt::PlainText);
        // Any result other than Yes, including closing the box, counts as No.
        return box.exec() == QMessageBox::Yes ? Answer::Yes : Answer::No;
    }
    std::optional<QString> Input(const QString& title, const QString& prompt,
                                 const QString& proposed) override {
        bool ok = false;
        QString text = QInputDialog::getText(QApplication::activeWindow(), title, prompt,
                                             QLineEdit::Normal, proposed, &ok);
        // Cancel gives an empty optional, which stays distinct from an accepted empty text.
        if (!ok) return std::nullopt;
        return text;
    }
};

// A function-local static, so the default responder is built on first use. Callers assign through
// the returned reference.
std::shared_ptr<Responder>& Current() {
    static std::shared_ptr<Responder> current = std::make_shared<BoxResponder>();
    return current;
}

} // namespace

void SetResponder(std::shared_ptr<Responder> responder) {
    // A null argument installs a fresh box responder, so Current() never holds null.
    Current() = responder ? std::move(responder) : std::make_shared<BoxResponder>();
}

void ShowMessage(const QString& text) {
    auto responder = Current(); // kept alive even if a box replaces it meanwhile
    responder->Message(text);
}

Answer AskYesNo(const QString& text) {
    auto responder = Current();
    return responder->Question(text, false);
}

void ConfirmYesNo(const QString& text, const std::function<void()>& onYes) {
    auto responder = Current();
    // An empty onYes is allowed; it is called only when it is set and the answer is Yes.
    if (responder->Question(text, true) == Answer::Yes && onYes) onYes();
}

std::optional<QString> InputQuery(const QString& title, const QString& prompt,
                                  const QString& proposed) {
    auto responder = Current();
    return responder->Input(title, prompt, proposed);
}

} // namespace Dialogs
