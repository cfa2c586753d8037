/*
 * Fills a read-only form with the broker's policy, its root and the outcome of its setup. Each
 * text is worked out once, in the constructor, so an open dialog does not follow later changes.
 * The port row depends on SetupFailureText, whose empty result means the broker is serving. For
 * the options, the limits and the largest upload, the policy decides whether figures or a plain
 * sentence are shown.
 */
#include "SettingsDlg.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <kestrin/KestrinBroker.h>

#include "SetupFailureText.h"
#include "Units.h"

namespace {

QString WritesText(kestrin::ServerPolicy::WriteMode eMode) {
    switch (eMode) {
        case kestrin::ServerPolicy::WriteMode::Off:
            return QStringLiteral("off: every upload is refused (ERROR 2)");
        case kestrin::ServerPolicy::WriteMode::Create:
            return QStringLiteral("create: new files only (an existing name gets ERROR 6)");
        case kestrin::ServerPolicy::WriteMode::Replace:
            return QStringLiteral("replace: new files, and existing ones once complete");
    }
    // Reached only by a value outside the three modes; the row is then blank. Without a default
    // label, compilers can warn about a mode added later and not handled here.
    return {};
}

}  // namespace

CSettingsDlg::CSettingsDlg(const CKestrinBroker& broker, int nPort, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("settingsDialog"));
    setWindowTitle(QStringLiteral("Effective Settings"));
    setModal(true);

    // Neither broker nor policy is kept: the labels hold finished strings.
    const kestrin::ServerPolicy& policy = broker.GetPolicy();
    // nPort matters only for the failure text; on success the row shows the port the broker
    // reports.
    const QString failure = dispens::SetupFailureText(broker, nPort);
    // The failure says itself that the console is not serving, and why.
    const QString port =
        failure.isEmpty() ? QStringLiteral("UDP %1").arg(broker.GetServicePort()) : failure;
    const QString options =
        policy.bOptions
            ? QStringLiteral("on (blksize, timeout, tsize, windowsize)")
            : QStringLiteral("off: the classic protocol, no OACK (--options turns them on)");
    const QString limits =
        policy.bOptions ? QStringLiteral(
                              "block size up to %1, window up to %2, resend after "
                              "%3 to %4 ms")
                              .arg(policy.nBlksizeMax)
                              .arg(policy.nWindowsizeMax)
                              .arg(policy.nRtoMinMs)
                              .arg(policy.nRtoMaxMs)
                        : QStringLiteral("512-byte blocks in lock-step, whole-second resends");
    // Zero means no limit. Otherwise the exact byte count follows the formatted size.
    const QString maxUpload = policy.nMaxUpload
                                  ? QStringLiteral("%1 (%2 bytes)")
                                        .arg(dispens::FormatBytes(policy.nMaxUpload))
                                        .arg(policy.nMaxUpload)
                                  : QStringLiteral("no limit but the disk's free space");

    // Created without a parent; addLayout below gives it to the dialog's layout, which then owns
    // it.
    auto* form = new QFormLayout;
    const auto add = [this, form](const char* pszLabel, const char* pszName, const QString& text) {
        auto* value = new QLabel(text, this);
        value->setObjectName(QString::fromLatin1(pszName));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Lets a long text, such as a setup failure, take several lines instead of widening the
        // dialog.
        value->setWordWrap(true);
        form->addRow(QString::fromLatin1(pszLabel), value);
    };
    add("Port:", "settingsPort", port);
    add("Root directory:", "settingsRoot", QFile::decodeName(broker.GetRoot()));
    add("Uploads:", "settingsWrites", WritesText(policy.eWrites));
    add("Largest upload:", "settingsMaxUpload", maxUpload);
    add("TFTP options:", "settingsOptions", options);
    add("Limits:", "settingsLimits", limits);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("settingsButtons"));
    // Close has the reject role, so the box emits rejected and never accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(460);
}
