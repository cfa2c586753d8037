#pragma once

#include <QDialog>

#include "ServingSettings.h"

class CKestrinBroker;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSpinBox;

// Options > Effective Settings: what the console serves with, read-only and
// in one place (port, root, uploads, options and their limits, network and
// access), so that an operator can tell why a client was refused or got
// what it got.
class CSettingsDlg : public QDialog {
    Q_OBJECT

  public:
    // nPort: the port asked for (-1: the "tftp"/"udp" service entry).
    CSettingsDlg(const CKestrinBroker& broker, int nPort, QWidget* parent = nullptr);
};

// Options > Serving Settings: the engine's switches kestrind takes as flags,
// each with a line that says what it does. OK hands them to the caller,
// which puts them in force; while a field holds what its switch cannot take,
// a line says what is wrong and OK waits.
class CServingSettingsDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CServingSettingsDlg(const dispens::ServingSettings& settings,
                                 QWidget* parent = nullptr);

    // What the fields hold; meaningful while they are valid.
    dispens::ServingSettings Settings() const;

  private:
    void Validate();
    // The text's prefixes, split at blanks and commas; the first one no
    // rule takes goes to pBad.
    static QStringList Prefixes(const QLineEdit* pEdit, QString* pBad);

    QCheckBox* m_pOptions;
    QSpinBox* m_pBlksizeMax;
    QSpinBox* m_pWindowsizeMax;
    QComboBox* m_pWrites;
    QLineEdit* m_pMaxUpload;
    QCheckBox* m_pDualStack;
    QCheckBox* m_pReplyFromArrival;
    QLineEdit* m_pAllow;
    QLineEdit* m_pAllowRead;
    QLineEdit* m_pDeny;
    QSpinBox* m_pMaxTransfers;
    QSpinBox* m_pMaxPerClient;
    QLabel* m_pError;
    QDialogButtonBox* m_pButtons;
};
