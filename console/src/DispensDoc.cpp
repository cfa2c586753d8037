/*
 * Names the document object and agrees to every request to close its window.
 */
#include "DispensDoc.h"

CDispensDoc::CDispensDoc(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("document"));
}

bool CDispensDoc::CanCloseFrame(QWidget* /*pFrame*/) const {
    return true;
}
