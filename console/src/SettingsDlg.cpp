/*
 * Builds two dialogs on how the service runs: one shows what the broker uses now, the other lets
 * the operator edit a ServingSettings value. The first reads the broker in its constructor only,
 * so it is a snapshot that does not follow later changes. The second fills its controls from the
 * value it is given, and Validate runs at each edit of a text field and keeps OK disabled while
 * one of them does not parse. Nothing is applied or stored here: Settings() turns the controls
 * back into a value for the code that opened the dialog.
 */
#include "SettingsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStringList>
#include <QVBoxLayout>
#include <string>

#include <kestrin/KestrinBroker.h>

#include "SetupFailureText.h"
#include "Units.h"
#include "host/WriteControls.h"

namespace {

// The switch has no default branch, so that a compiler can warn when a mode is added without a
// text. The empty return is reached only by a value outside the three modes.
QString WritesText(kestrin::ServerPolicy::WriteMode eMode) {
    switch (eMode) {
        case kestrin::ServerPolicy::WriteMode::Off:
            return QStringLiteral("off: every upload is refused (ERROR 2)");
        case kestrin::ServerPolicy::WriteMode::Create:
            return QStringLiteral("create: new files only (an existing name gets ERROR 6)");
        case kestrin::ServerPolicy::WriteMode::Replace:
            return QStringLiteral("replace: new files, and existing ones once complete");
    }
    return {};
}

// Strings up to three parts together. Dual stack bound to one address gives "IPv6 and IPv4 (dual
// stack), on 2001:db8::10 only; replies from ...", while an empty address list leaves the middle
// part out.
QString NetworkText(const kestrin::NetworkPolicy& network) {
    QString text = network.bDualStack ? QStringLiteral("IPv6 and IPv4 (dual stack)")
                                      : QStringLiteral("IPv4 only");
    if (!network.vecAddresses.empty()) {
        QStringList addresses;
        for (const std::string& strAddress : network.vecAddresses) {
            addresses << QString::fromStdString(strAddress);
        }
        text += QStringLiteral(", on %1 only").arg(addresses.join(QStringLiteral(", ")));
    }
    text += network.bReplyFromArrival
                ? QStringLiteral("; replies from the address each request was sent to")
                : QStringLiteral("; replies from the address routing picks");
    return text;
}

QString AccessText(const kestrin::AccessList& access) {
    // Caught first because the join below would give an empty text, which says nothing about who
    // is served.
    if (access.IsEmpty()) {
        return QStringLiteral("none: every client is served");
    }
    QStringList rules;
    for (const kestrin::AccessList::Rule& rule : access.Rules()) {
        const QString prefix = QString::fromStdString(rule.strText);
        switch (rule.eAction) {
            case kestrin::AccessList::Action::Allow:
                rules << QStringLiteral("allow %1").arg(prefix);
                break;
            case kestrin::AccessList::Action::AllowRead:
                rules << QStringLiteral("allow downloads %1").arg(prefix);
                break;
            case kestrin::AccessList::Action::Deny:
                rules << QStringLiteral("deny %1").arg(prefix);
                break;
        }
    }
    return rules.join(QStringLiteral("; "));
}

// Zero means no limit to the engine, so it must not appear as a number: "at most 0" would read as
// the opposite.
QString LimitText(std::size_t nLimit) {
    return nLimit == 0 ? QStringLiteral("no limit") : QString::number(nLimit);
}

// A line under a switch that says what it does; the switch's tooltip says
// the same.
QLabel* HelpLine(const QString& text, QWidget* pSwitch, QWidget* parent) {
    auto* pLine = new QLabel(text, parent);
    pLine->setWordWrap(true);
    // A palette role and not a fixed colour, so that the line stays muted but readable in light
    // and dark themes.
    pLine->setForegroundRole(QPalette::PlaceholderText);
    pSwitch->setToolTip(text);
    return pLine;
}

}  // namespace

CSettingsDlg::CSettingsDlg(const CKestrinBroker& broker, int nPort, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("settingsDialog"));
    setWindowTitle(QStringLiteral("Effective Settings"));
    setModal(true);

    const kestrin::ServerPolicy& policy = broker.GetPolicy();
    // An empty failure text means that the service port is open. nPort is used for this text only;
    // the port shown on success is the one the broker reports.
    const QString failure = dispens::SetupFailureText(broker, nPort);
    // The failure says itself that the console is not serving, and why.
    const QString port =
        failure.isEmpty() ? QStringLiteral("UDP %1").arg(broker.GetServicePort()) : failure;
    const QString options =
        policy.bOptions
            ? QStringLiteral("on (blksize, timeout, tsize, windowsize)")
            : QStringLiteral("off: the classic protocol, no OACK (--options turns them on)");
    // The limits depend on the same switch as the options line: with options off nothing is
    // negotiated, so the policy's maxima would mislead and the fixed behaviour is named instead.
    const QString limits =
        policy.bOptions ? QStringLiteral(
                              "block size up to %1, window up to %2, resend after "
                              "%3 to %4 ms")
                              .arg(policy.nBlksizeMax)
                              .arg(policy.nWindowsizeMax)
                              .arg(policy.nRtoMinMs)
                              .arg(policy.nRtoMaxMs)
                        : QStringLiteral("512-byte blocks in lock-step, whole-second resends");
    // The size is given rounded for reading and exact in bytes for comparing with a file; zero is
    // the policy's value for no limit.
    const QString maxUpload = policy.nMaxUpload
                                  ? QStringLiteral("%1 (%2 bytes)")
                                        .arg(dispens::FormatBytes(policy.nMaxUpload))
                                        .arg(policy.nMaxUpload)
                                  : QStringLiteral("no limit but the disk's free space");

    // The form has no parent until addLayout takes it over below; the labels belong to the dialog
    // from the start.
    auto* form = new QFormLayout;
    const auto add = [this, form](const char* pszLabel, const char* pszName, const QString& text) {
        auto* value = new QLabel(text, this);
        value->setObjectName(QString::fromLatin1(pszName));
        // Lets the operator select and copy a value, such as a long root path or the failure text.
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setWordWrap(true);
        form->addRow(QString::fromLatin1(pszLabel), value);
    };
    add("Port:", "settingsPort", port);
    // The root is held as the file system's bytes, so it is decoded as a file name to show
    // non-ASCII characters properly.
    add("Root directory:", "settingsRoot", QFile::decodeName(broker.GetRoot()));
    add("Uploads:", "settingsWrites", WritesText(policy.eWrites));
    add("Largest upload:", "settingsMaxUpload", maxUpload);
    add("TFTP options:", "settingsOptions", options);
    add("Limits:", "settingsLimits", limits);
    const kestrin::NetworkPolicy& network = broker.GetNetworkPolicy();
    add("Network:", "settingsNetwork", NetworkText(network));
    add("Access rules:", "settingsAccess", AccessText(network.access));
    add("Live transfers:", "settingsTransfers",
        QStringLiteral("at most %1 in all, %2 per client")
            .arg(LimitText(network.nMaxTransfers), LimitText(network.nMaxPerClient)));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("settingsButtons"));
    // Close has the reject role in a button box, so rejected is the signal it sends; there is
    // nothing to accept in this dialog.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(460);
}

// The controls are created as children of the dialog and move to their group box when its layout
// takes them. The body keeps an order: ranges and items first, then the values, then the layout,
// and the connections last, so that filling the fields does not run Validate for each one.
CServingSettingsDlg::CServingSettingsDlg(const dispens::ServingSettings& settings, QWidget* parent)
    : QDialog(parent),
      m_pOptions(new QCheckBox(
          QStringLiteral("&Negotiate TFTP options (blksize, timeout, tsize, windowsize)"), this)),
      m_pBlksizeMax(new QSpinBox(this)),
      m_pWindowsizeMax(new QSpinBox(this)),
      m_pWrites(new QComboBox(this)),
      m_pMaxUpload(new QLineEdit(this)),
      m_pDualStack(new QCheckBox(QStringLiteral("Serve IPv&6 as well as IPv4 (dual stack)"), this)),
      m_pReplyFromArrival(
          new QCheckBox(QStringLiteral("&Reply from the address each request was sent to"), this)),
      m_pAllow(new QLineEdit(this)),
      m_pAllowRead(new QLineEdit(this)),
      m_pDeny(new QLineEdit(this)),
      m_pMaxTransfers(new QSpinBox(this)),
      m_pMaxPerClient(new QSpinBox(this)),
      m_pError(new QLabel(this)),
      m_pButtons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)) {
    setObjectName(QStringLiteral("servingSettingsDialog"));
    setWindowTitle(QStringLiteral("Serving Settings"));
    setModal(true);

    m_pOptions->setObjectName(QStringLiteral("servingOptions"));
    m_pBlksizeMax->setObjectName(QStringLiteral("servingBlksizeMax"));
    m_pWindowsizeMax->setObjectName(QStringLiteral("servingWindowsizeMax"));
    m_pWrites->setObjectName(QStringLiteral("servingWrites"));
    m_pMaxUpload->setObjectName(QStringLiteral("servingMaxUpload"));
    m_pDualStack->setObjectName(QStringLiteral("servingDualStack"));
    m_pReplyFromArrival->setObjectName(QStringLiteral("servingReplyFromArrival"));
    m_pAllow->setObjectName(QStringLiteral("servingAllow"));
    m_pAllowRead->setObjectName(QStringLiteral("servingAllowRead"));
    m_pDeny->setObjectName(QStringLiteral("servingDeny"));
    m_pMaxTransfers->setObjectName(QStringLiteral("servingMaxTransfers"));
    m_pMaxPerClient->setObjectName(QStringLiteral("servingMaxPerClient"));
    m_pError->setObjectName(QStringLiteral("servingError"));
    m_pButtons->setObjectName(QStringLiteral("servingButtons"));

    // The ranges the flags take.
    m_pBlksizeMax->setRange(8, 65464);
    m_pWindowsizeMax->setRange(1, 65535);
    for (QSpinBox* pLimit : {m_pMaxTransfers, m_pMaxPerClient}) {
        // LoadServingSettings uses the same bound. Raised here alone, a saved 2000000 would be
        // dropped for the default at the next load; the two ranges above are tied to it in the
        // same way.
        pLimit->setRange(0, 1000000);
        // The special text stands in for the minimum of the range, so it fits "no limit" only as
        // long as the range starts at 0.
        pLimit->setSpecialValueText(QStringLiteral("no limit"));
    }
    using Mode = kestrin::ServerPolicy::WriteMode;
    // Each item carries its mode as data, and both the filling below and Settings() go by that, so
    // the items can be reordered or reworded freely.
    m_pWrites->addItem(QStringLiteral("Off: every upload is refused"), static_cast<int>(Mode::Off));
    m_pWrites->addItem(QStringLiteral("Create: new files only"), static_cast<int>(Mode::Create));
    m_pWrites->addItem(QStringLiteral("Replace: new files and existing ones"),
                       static_cast<int>(Mode::Replace));
    m_pMaxUpload->setPlaceholderText(QStringLiteral("no limit"));
    for (QLineEdit* pRules : {m_pAllow, m_pAllowRead, m_pDeny}) {
        pRules->setPlaceholderText(QStringLiteral("none"));
    }

    // The values must follow the ranges: a spin box starts with 0 to 99 and clamps what it is
    // given, so a block size of 1428 set earlier would become 99.
    m_pOptions->setChecked(settings.bOptions);
    m_pBlksizeMax->setValue(settings.nBlksizeMax);
    m_pWindowsizeMax->setValue(settings.nWindowsizeMax);
    // A mode needs an item above to be shown: findData gives -1 for one without, and the box is
    // then left with no selection.
    m_pWrites->setCurrentIndex(m_pWrites->findData(static_cast<int>(settings.eWrites)));
    // Zero becomes an empty field, which lets the placeholder "no limit" show. Any other size
    // appears as plain bytes, also if it was typed with a suffix.
    m_pMaxUpload->setText(settings.nMaxUpload ? QString::number(settings.nMaxUpload) : QString());
    m_pDualStack->setChecked(settings.bDualStack);
    m_pReplyFromArrival->setChecked(settings.bReplyFromArrival);
    // Prefixes splits at blanks as well as commas, so this text reads back as the same list;
    // commas the operator typed come back as blanks.
    m_pAllow->setText(settings.allow.join(QLatin1Char(' ')));
    m_pAllowRead->setText(settings.allowRead.join(QLatin1Char(' ')));
    m_pDeny->setText(settings.deny.join(QLatin1Char(' ')));
    // The cast to int holds for loaded settings because LoadServingSettings takes no more than
    // 1000000.
    m_pMaxTransfers->setValue(static_cast<int>(settings.nMaxTransfers));
    m_pMaxPerClient->setValue(static_cast<int>(settings.nMaxPerClient));

    auto* options = new QGroupBox(QStringLiteral("TFTP options"), this);
    options->setObjectName(QStringLiteral("servingOptionsGroup"));
    auto* optionsForm = new QFormLayout(options);
    optionsForm->addRow(m_pOptions);
    optionsForm->addRow(HelpLine(
        QStringLiteral("Clients that ask get larger blocks, several blocks per acknowledgement "
                       "and the file's size: network-boot firmware loads many times faster. Off, "
                       "the console answers as a classic TFTP server, for a device that "
                       "mishandles an option acknowledgement."),
        m_pOptions, options));
    // Given a text and a field, addRow makes the field the label's buddy, so the letter after &
    // jumps to it. These letters differ over all groups of the dialog; a new row needs one that is
    // still free.
    optionsForm->addRow(QStringLiteral("Largest &block size:"), m_pBlksizeMax);
    optionsForm->addRow(
        HelpLine(QStringLiteral("Bytes per block at most (8 to 65464); never more than fits the "
                                "network path's MTU."),
                 m_pBlksizeMax, options));
    optionsForm->addRow(QStringLiteral("Largest &window:"), m_pWindowsizeMax);
    optionsForm->addRow(HelpLine(QStringLiteral("Blocks sent before an acknowledgement is awaited, "
                                                "at most (1 to 65535)."),
                                 m_pWindowsizeMax, options));

    auto* uploads = new QGroupBox(QStringLiteral("Uploads"), this);
    uploads->setObjectName(QStringLiteral("servingUploadsGroup"));
    auto* uploadsForm = new QFormLayout(uploads);
    uploadsForm->addRow(QStringLiteral("&Uploads:"), m_pWrites);
    uploadsForm->addRow(HelpLine(
        QStringLiteral("What a write request may do. Off refuses each one (ERROR 2); Create makes "
                       "new files only (an existing name gets ERROR 6); Replace also replaces an "
                       "existing file, once its upload is complete."),
        m_pWrites, uploads));
    uploadsForm->addRow(QStringLiteral("&Largest upload:"), m_pMaxUpload);
    uploadsForm->addRow(
        HelpLine(QStringLiteral("Bytes, or with K, M or G (64M); empty for no limit. A larger "
                                "upload ends with ERROR 3 and the old file stays as it was."),
                 m_pMaxUpload, uploads));

    auto* limits = new QGroupBox(QStringLiteral("Live transfers"), this);
    limits->setObjectName(QStringLiteral("servingLimitsGroup"));
    auto* limitsForm = new QFormLayout(limits);
    limitsForm->addRow(QStringLiteral("At most, in &all:"), m_pMaxTransfers);
    limitsForm->addRow(QStringLiteral("At most, per &client:"), m_pMaxPerClient);
    limitsForm->addRow(HelpLine(
        QStringLiteral("Transfers running at once, of all clients and of one client address; 0 "
                       "for no limit. A request beyond a limit gets ERROR 0, and the device may "
                       "ask again later."),
        m_pMaxTransfers, limits));
    // HelpLine gives its tooltip to one switch only, so the second limit copies it, which works
    // only after the call above.
    m_pMaxPerClient->setToolTip(m_pMaxTransfers->toolTip());

    auto* network = new QGroupBox(QStringLiteral("Network"), this);
    network->setObjectName(QStringLiteral("servingNetworkGroup"));
    auto* networkForm = new QFormLayout(network);
    networkForm->addRow(m_pDualStack);
    networkForm->addRow(HelpLine(
        QStringLiteral("Off, the console serves on every IPv4 address only; on, it also serves "
                       "IPv6 clients, on one socket."),
        m_pDualStack, network));
    networkForm->addRow(m_pReplyFromArrival);
    networkForm->addRow(HelpLine(
        QStringLiteral("For a host with several addresses: many devices and firewalls drop a "
                       "reply that comes from another address than the one they asked. Off, "
                       "routing picks the address."),
        m_pReplyFromArrival, network));
    // The two switches meant are those ServingSettings::NeedsNewListener compares. One added there
    // belongs in this group, and this text has to change with it.
    auto* restart = new QLabel(
        QStringLiteral("Changing either of these two opens the service port anew when you press "
                       "OK: transfers running then are aborted."),
        network);
    restart->setObjectName(QStringLiteral("servingRestartNote"));
    restart->setWordWrap(true);
    networkForm->addRow(restart);

    auto* access = new QGroupBox(QStringLiteral("Access rules"), this);
    access->setObjectName(QStringLiteral("servingAccessGroup"));
    auto* accessForm = new QFormLayout(access);
    accessForm->addRow(QStringLiteral("All&ow:"), m_pAllow);
    accessForm->addRow(QStringLiteral("Allow &downloads only:"), m_pAllowRead);
    accessForm->addRow(QStringLiteral("D&eny:"), m_pDeny);
    // One text serves all three fields: as a line under the first, and as the tooltip of each.
    const QString rulesHelp = QStringLiteral(
        "Prefixes such as 192.0.2.0/24 or 2001:db8::/32, or single addresses, separated by "
        "blanks. Once any Allow prefix is given, clients no rule holds are refused; of the rules "
        "that hold a client, the most specific prefix decides, and a deny wins a tie. A refused "
        "client gets ERROR 2.");
    accessForm->addRow(HelpLine(rulesHelp, m_pAllow, access));
    m_pAllowRead->setToolTip(rulesHelp);
    m_pDeny->setToolTip(rulesHelp);

    auto* note = new QLabel(
        QStringLiteral("The settings apply to the requests that arrive after OK; transfers "
                       "running keep what they were granted. They are kept in the profile."),
        this);
    note->setObjectName(QStringLiteral("servingNote"));
    note->setWordWrap(true);
    m_pError->setWordWrap(true);
    m_pError->setStyleSheet(QStringLiteral("color: #b00020;"));
    // Hidden until Validate has something to say, so that it takes no room in the layout.
    m_pError->hide();

    auto* columns = new QGridLayout;
    columns->addWidget(options, 0, 0);
    columns->addWidget(uploads, 1, 0);
    columns->addWidget(limits, 2, 0);
    columns->addWidget(network, 0, 1);
    // Spans two rows, to stand beside both the uploads and the limits in the left column.
    columns->addWidget(access, 1, 1, 2, 1);
    columns->setColumnStretch(0, 1);
    columns->setColumnStretch(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addWidget(note);
    layout->addWidget(m_pError);
    layout->addWidget(m_pButtons);
    setMinimumWidth(820);

    // OK goes straight to accept with no check of its own, because Validate disables the button
    // while a field does not parse.
    connect(m_pButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_pOptions, &QCheckBox::toggled, m_pBlksizeMax, &QWidget::setEnabled);
    connect(m_pOptions, &QCheckBox::toggled, m_pWindowsizeMax, &QWidget::setEnabled);
    // The connections act on later changes only, and the check box was set before they existed, so
    // the first state is set by hand. Disabled boxes keep their numbers and Settings() still
    // returns them: turning options off and on again loses nothing.
    m_pBlksizeMax->setEnabled(settings.bOptions);
    m_pWindowsizeMax->setEnabled(settings.bOptions);
    // Only the free-text fields need checking; spin boxes, check boxes and the list cannot hold a
    // value outside their choices.
    for (QLineEdit* pEdit : {m_pMaxUpload, m_pAllow, m_pAllowRead, m_pDeny}) {
        connect(pEdit, &QLineEdit::textChanged, this, &CServingSettingsDlg::Validate);
    }
    // Covers the text the fields were filled with, before any edit.
    Validate();
}

QStringList CServingSettingsDlg::Prefixes(const QLineEdit* pEdit, QString* pBad) {
    // Static, so that the pattern is compiled once and not at each keystroke.
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    QStringList prefixes = pEdit->text().split(separators, Qt::SkipEmptyParts);
    for (const QString& prefix : prefixes) {
        if (!dispens::IsPrefix(prefix) && pBad != nullptr && pBad->isEmpty()) {
            *pBad = prefix;
        }
    }
    return prefixes;
}

void CServingSettingsDlg::Validate() {
    // Holds the first problem found and decides everything at the end. With "abc" as the size and
    // a bad Allow entry, the message is about the size; once that is mended, the next run names
    // the Allow entry.
    QString error;
    const QString upload = m_pMaxUpload->text().trimmed();
    // An empty field is the way to ask for no limit, so it is not handed to the parser.
    if (!upload.isEmpty() && !kestrin::host::ParseSize(upload.toStdString())) {
        error = QStringLiteral(
                    "Largest upload: '%1' is not a size. Give a number of bytes, or one with K, M "
                    "or G, or leave it empty for no limit.")
                    .arg(upload);
    }
    // The order here is the order in which problems are reported, and the names are those the
    // operator sees beside the fields.
    const std::pair<const char*, const QLineEdit*> rules[] = {
        {"Allow", m_pAllow}, {"Allow downloads only", m_pAllowRead}, {"Deny", m_pDeny}};
    for (const auto& [pszName, pEdit] : rules) {
        QString bad;
        Prefixes(pEdit, &bad);
        if (error.isEmpty() && !bad.isEmpty()) {
            error = QStringLiteral(
                        "%1: '%2' is not a prefix. Give an address, or one with /BITS and no host "
                        "bits set (192.0.2.0/24, 2001:db8::/32).")
                        .arg(QString::fromLatin1(pszName), bad);
        }
    }
    m_pError->setText(error);
    m_pError->setVisible(!error.isEmpty());
    // The message and the button hang on the same string, so OK is disabled exactly when a reason
    // is given.
    m_pButtons->button(QDialogButtonBox::Ok)->setEnabled(error.isEmpty());
}

// Meant to be read while Validate finds no error: value_or(0) below would turn an unreadable size
// into 0, which means no limit.
dispens::ServingSettings CServingSettingsDlg::Settings() const {
    // The value starts default-constructed, so each field has to be set below. One added to
    // ServingSettings and forgotten here would come back as zero or off, whatever the operator had
    // before.
    dispens::ServingSettings settings;
    settings.bOptions = m_pOptions->isChecked();
    // The casts lose nothing, since the spin boxes end at 65464 and 65535 and both fit 16 bits.
    settings.nBlksizeMax = static_cast<std::uint16_t>(m_pBlksizeMax->value());
    settings.nWindowsizeMax = static_cast<std::uint16_t>(m_pWindowsizeMax->value());
    settings.eWrites =
        static_cast<kestrin::ServerPolicy::WriteMode>(m_pWrites->currentData().toInt());
    // Trimmed as in Validate, so that both judge the same text and a field of blanks counts as
    // empty in both.
    const QString upload = m_pMaxUpload->text().trimmed();
    settings.nMaxUpload =
        upload.isEmpty() ? 0 : kestrin::host::ParseSize(upload.toStdString()).value_or(0);
    settings.bDualStack = m_pDualStack->isChecked();
    settings.bReplyFromArrival = m_pReplyFromArrival->isChecked();
    settings.allow = Prefixes(m_pAllow, nullptr);
    settings.allowRead = Prefixes(m_pAllowRead, nullptr);
    settings.deny = Prefixes(m_pDeny, nullptr);
    settings.nMaxTransfers = static_cast<std::size_t>(m_pMaxTransfers->value());
    settings.nMaxPerClient = static_cast<std::size_t>(m_pMaxPerClient->value());
    return settings;
}
