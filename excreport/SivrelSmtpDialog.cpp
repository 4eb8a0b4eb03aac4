/*
 * Shows the progress of a report's mail as a label and a percent bar, in a window kept above the
 * others. The Post functions let the sending thread drive it: each queues a lambda on the GUI
 * thread's anchor object. There the QPointer is tested and the dialog is updated or deleted, so
 * the dialog is only touched on its own thread.
 */
#include "excreport/SivrelSmtpDialog.h"
#include "excreport/SivrelGui.h"
#include "excreport/SivrelLook.h"
#include "excreport/SivrelOptions.h"
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace excreport {

TSivrelSmtpProgressDialog::TSivrelSmtpProgressDialog(const TSivrelModuleOptions& options, QWidget* parent)
    : QDialog(parent)
{
    setProperty("sivrelReporterWindow", true);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowTitle(options.GetText(53));
    new TSivrelDialogLook(this, options.CustomDialogLook());
    auto* layout = new QVBoxLayout(this);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("Id100"));
    // Plain text, so a progress line containing addresses or server replies is shown as it is and
    // never read as markup.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setFont(QApplication::font("QMessageBox"));
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("Id101"));
    // The range matches the 0 to 100 values that SetPercent receives.
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(false);
    layout->addWidget(m_text);
    layout->addWidget(m_bar);
    setMinimumWidth(360);
}

void TSivrelSmtpProgressDialog::SetText(const QString& text)
{
    m_text->setText(text);
}

void TSivrelSmtpProgressDialog::SetPercent(int percent)
{
    m_bar->setValue(percent);
}

// The calls go to the GUI thread's anchor, never to the dialog itself: the GUI thread deletes the
// dialog when it is closed, which a check of the pointer on this thread cannot rule out.
void PostSmtpProgressText(const QPointer<TSivrelSmtpProgressDialog>& dialog, const QString& text)
{
    // Without an anchor the update is dropped.
    if (QObject* anchor = SivrelGuiThreadAnchor())
        QMetaObject::invokeMethod(anchor, [dialog, text] { if (dialog) dialog->SetText(text); }, Qt::QueuedConnection);
}

void PostSmtpProgressPercent(const QPointer<TSivrelSmtpProgressDialog>& dialog, int percent)
{
    if (QObject* anchor = SivrelGuiThreadAnchor())
        QMetaObject::invokeMethod(anchor, [dialog, percent] { if (dialog) dialog->SetPercent(percent); }, Qt::QueuedConnection);
}

void PostSmtpProgressClose(const QPointer<TSivrelSmtpProgressDialog>& dialog)
{
    // deleteLater rather than delete, so the dialog goes away only after the events already queued
    // for it are handled.
    if (QObject* anchor = SivrelGuiThreadAnchor())
        QMetaObject::invokeMethod(anchor, [dialog] { if (dialog) dialog->deleteLater(); }, Qt::QueuedConnection);
}

} // namespace excreport
