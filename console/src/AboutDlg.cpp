/*
 * Builds the whole About box in the constructor: labels and an OK button parented to the dialog,
 * which deletes them with itself, and a grid that sizes it.
 */
#include "AboutDlg.h"

#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(QStringLiteral("About TFTP Server"));
    setModal(true);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    // The path resolves only once CDispensApp's constructor has registered the icon resource;
    // before that the pixmap is null and the label blank.
    icon->setPixmap(QIcon(QStringLiteral(":/icons/dispens.png")).pixmap(32, 32));

    auto* version = new QLabel(QStringLiteral("Version 1.0"), this);
    version->setObjectName(QStringLiteral("versionLabel"));
    auto* notice = new QLabel(QStringLiteral("Copyright (C) The Kestrin developers"), this);
    notice->setObjectName(QStringLiteral("noticeLabel"));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    // accept() hides the dialog and ends the caller's exec().
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QGridLayout(this);
    layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(version, 0, 1);
    layout->addWidget(notice, 1, 1);
    layout->addWidget(ok, 0, 2, Qt::AlignTop);
    layout->setColumnStretch(1, 1);
    // Holds the dialog at the layout's size hint, so a longer label widens the box.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
