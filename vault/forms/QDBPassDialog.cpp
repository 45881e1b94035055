#include "forms/QDBPassDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "shared/FormPlacement.h"
#include "shared/SecretText.h"

TQDBPassDialog::TQDBPassDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("QDBPassDialog"));
    setWindowTitle(QStringLiteral("Database authentication"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(14, 12, 14, 12);
    grid->setVerticalSpacing(8);
    auto* caption = new QLabel(QStringLiteral("Database:"), this);
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("lbName"));
    m_name->setTextFormat(Qt::PlainText);
    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    auto* passLabel = new QLabel(QStringLiteral("Password:"), this);
    m_pass = new QLineEdit(this);
    m_pass->setObjectName(QStringLiteral("Pass"));
    m_pass->setEchoMode(QLineEdit::Password);
    TSecretText::Guard(m_pass);
    passLabel->setBuddy(m_pass);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("cbOk"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cbCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    grid->addWidget(caption, 0, 0);
    grid->addWidget(m_name, 0, 1);
    grid->addWidget(passLabel, 1, 0);
    grid->addWidget(m_pass, 1, 1);
    grid->addWidget(buttons, 2, 0, 1, 2);
    setFixedSize(300, 124);
}

void TQDBPassDialog::Prepare(const QString& databaseName) {
    m_name->setText(databaseName);
    m_pass->clear();
    m_pass->setFocus();
    CentreOnDesktop(this);
}

bool TQDBPassDialog::Ask(const QString& databaseName, std::string& password) {
    Prepare(databaseName);
    const bool ok = exec() == QDialog::Accepted;
    if (ok) password = m_pass->text().toStdString();
    m_pass->clear();
    return ok;
}
