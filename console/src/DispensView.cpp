#include "DispensView.h"

#include <QTextCursor>

CDispensView::CDispensView(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("logView"));
    setReadOnly(true);
    // The log only grows; keeping undo steps for it would cost memory for
    // nothing.
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // Read-only text shows no caret by default; the caret is what marks the
    // place new lines go.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void CDispensView::AppendText(const QString& text) {
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
    ensureCursorVisible();
    insertPlainText(text);
    ensureCursorVisible();
}

void CDispensView::ClearText() {
    clear();
}
