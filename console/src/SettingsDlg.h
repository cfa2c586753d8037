#pragma once

#include <QDialog>

class CKestrinBroker;

// Options > Effective Settings: what the console serves with, read-only and
// in one place (port, root, uploads, options and their limits), so that an
// operator can tell why a client was refused or got what it got.
class CSettingsDlg : public QDialog {
    Q_OBJECT

  public:
    // nPort: the port asked for (-1: the "tftp"/"udp" service entry).
    CSettingsDlg(const CKestrinBroker& broker, int nPort, QWidget* parent = nullptr);
};
