#pragma once

#include <QPlainTextEdit>
#include <QString>

// The transfer log: read-only text the operator can scroll, select and copy.
class CDispensView : public QPlainTextEdit {
    Q_OBJECT

  public:
    explicit CDispensView(QWidget* parent = nullptr);

    // Adds text at the very end. The caret goes to the end first, so a
    // selection the operator made is given up and the new text stays in
    // sight.
    void AppendText(const QString& text);
    void ClearText();
};
