#pragma once

#include <QObject>

class QWidget;

// The window's document. It holds no data: the log lives only in the view
// and is never saved, so closing the window never asks anything.
class CDispensDoc : public QObject {
    Q_OBJECT

  public:
    explicit CDispensDoc(QObject* parent = nullptr);

    bool OnNewDocument() { return true; }
    bool CanCloseFrame(QWidget* pFrame) const;
};
