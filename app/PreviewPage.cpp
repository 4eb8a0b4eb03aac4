#include "app/PreviewPage.h"

#include "core/OrvUtils.h"
#include "controls/shell/OrvFileList.h"
#include "htmleditor/HtmlPreview.h"
#include "mailing/MailingJob.h"
#include "mailing/MyMessage.h"
#include "platform/db/DataSet.h"
#include "platform/grid/GridColors.h"
#include "recipients/Recipients.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>

namespace app {

namespace {
const QColor kBlack(0, 0, 0);
const QColor kRed(255, 0, 0);
const QColor kOrange(255, 120, 0);
} // namespace

QString FillPlaceholders(QString text, const QStringList& names, const QStringList& values, bool html)
{
    for (int i = 0; i < names.size(); ++i) {
        const QString value = html ? EscapeHtml(values.value(i)) : values.value(i);
        core::ReplaceAllText(text, QLatin1Char('%') + names[i] + QLatin1Char('%'), value);
        if (html) {
            const QString escapedName = EscapeHtml(names[i]);
            if (escapedName != names[i])
                core::ReplaceAllText(text, QLatin1Char('%') + escapedName + QLatin1Char('%'), value);
        }
    }
    return text;
}

TPreviewPage::TPreviewPage(const TPreviewPageControls& controls, IMailContent& content, QObject* parent)
    : QObject(parent), c(controls), m_content(content), m_dataSource(std::make_unique<db::TDataSource>())
{
    m_dataSource->OnDataChange = [this](db::TDataSource*, db::TField*) { DataSourcePreviewDataChange(); };
    for (QLabel* l : {c.LabelPFrom, c.DBTextTo, c.DBTextFirstName, c.DBTextLastName, c.LabelPSubject, c.LabelPreviewPosition})
        if (l)
            l->setTextFormat(Qt::PlainText); // recipient values are text, never markup
    auto nav = [this](QToolButton* b, int how) {
        if (b)
            connect(b, &QToolButton::clicked, this, [this, how] { Navigate(how); });
    };
    nav(c.NavFirst, 0);
    nav(c.NavPrior, 1);
    nav(c.NavNext, 2);
    nav(c.NavLast, 3);
    // The overview shows the paths the mail's attachments have, as the content page holds them:
    // it follows no rename or deletion and adds nothing (a file created beside an attachment is
    // not an attachment).
    if (TOrvFileList* l = c.OrvFileListAttOverview)
        l->SetAutomaticRefresh(false);
}

TPreviewPage::~TPreviewPage()
{
    m_dataSource->OnDataChange = nullptr;
    m_dataSource->SetDataSet(nullptr);
}

void TPreviewPage::SetLabel(QLabel* label, const QString& text, const QColor& color, bool bold)
{
    if (!label)
        return;
    QFont f = label->font();
    f.setBold(bold);
    label->setFont(f);
    // Black stands for the text of a light window; a dark palette shows its own text colour.
    const QPalette window = label->parentWidget() ? label->parentWidget()->palette() : QApplication::palette(label);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color == kBlack ? tk::TextOnWindow(color, window) : color);
    label->setPalette(p);
    label->setText(text);
}

void TPreviewPage::FillAttachmentOverview(const QStringList& paths)
{
    TOrvFileList* list = c.OrvFileListAttOverview;
    list->Clear();
    list->setVisible(!paths.isEmpty());
    for (const QString& p : paths)
        list->AddFile(p);
}

void TPreviewPage::Navigate(int how)
{
    if (!fPreviewRecipients || !fPreviewRecipients->Active())
        return;
    try {
        switch (how) {
        case 0: fPreviewRecipients->First(); break;
        case 1: fPreviewRecipients->Prior(); break;
        case 2: fPreviewRecipients->Next(); break;
        default: fPreviewRecipients->Last(); break;
        }
    } catch (...) {
        if (OnApplicationException)
            OnApplicationException(std::current_exception());
    }
}

void TPreviewPage::TabPreviewShow()
{
    const db::TExtADODataSet* list = ListDataSet ? ListDataSet() : nullptr;
    m_dataSource->SetDataSet(nullptr);
    fPreviewRecipients.reset();
    bool hasRecords = false;
    if (list) {
        fPreviewRecipients = std::make_unique<recipients::TRecipients>(*list);
        m_dataSource->SetDataSet(fPreviewRecipients.get());
        m_dataSource->SetEnabled(true);
        try {
            fPreviewRecipients->Open(); // shows the first recipient
            hasRecords = !fPreviewRecipients->IsEmpty();
        } catch (...) {
            if (OnApplicationException)
                OnApplicationException(std::current_exception());
        }
    }
    if (hasRecords) {
        SetLabel(c.DBTextTo, c.DBTextTo->text(), kBlack, false);
    } else {
        SetLabel(c.DBTextTo, QStringLiteral("Keine Empfänger in der Liste."), kRed, true);
        c.LabelPreviewPosition->setText(QStringLiteral("-/-"));
        for (QLabel* l : {c.DBTextFirstName, c.DBTextLastName})
            if (l)
                l->clear();
    }
    const QString from = From ? From() : QString();
    const QString name = Name ? Name() : QString();
    QString fromText = from.isEmpty() ? QStringLiteral("Keine gültige E-Mail Adresse angegeben.") : from;
    if (!name.isEmpty())
        fromText += QStringLiteral(" (") + name + QLatin1Char(')');
    SetLabel(c.LabelPFrom, fromText, from.isEmpty() ? kRed : kBlack, from.isEmpty());
    if (!hasRecords) {
        // No recipient: the mail with its placeholders as written.
        ShowMail({}, {});
    }
    if (!m_content.Subject().isEmpty())
        SetLabel(c.LabelPSubject, c.LabelPSubject->text(), kBlack, false);
    else
        SetLabel(c.LabelPSubject, QStringLiteral("Keine Betreffzeile angegeben."), kOrange, true);
}

void TPreviewPage::TabPreviewHide()
{
    m_dataSource->SetDataSet(nullptr);
    fPreviewRecipients.reset();
    // A big newsletter's preview holds hundreds of MB in the web engine: not kept once the page
    // is left (the next show loads it again anyway).
    try {
        if (c.WebBrowserP)
            c.WebBrowserP->ReleaseDocument();
    } catch (...) {
        if (OnApplicationException)
            OnApplicationException(std::current_exception());
    }
}

void TPreviewPage::DataSourcePreviewDataChange()
{
    recipients::TRecipients* r = fPreviewRecipients.get();
    if (!r || !r->Active())
        return;
    if (r->IsEmpty())
        return;
    c.LabelPreviewPosition->setText(QString::number(r->RecNo()) + QLatin1Char('/') + QString::number(r->RecordCount()));

    auto fieldText = [r](const char* name) {
        db::TField* f = r->FindField(QLatin1String(name));
        return f ? f->AsString() : QString();
    };
    const QString email = fieldText("Email"), first = fieldText("First Name"), last = fieldText("Last Name");
    const bool anyName = !first.isEmpty() || !last.isEmpty();
    c.DBTextTo->setText(email + (anyName ? QStringLiteral(" (") : QString()));
    c.DBTextFirstName->setText(first + (!first.isEmpty() && !last.isEmpty() ? QStringLiteral(" ") : QString()));
    c.DBTextFirstName->setVisible(!first.isEmpty());
    c.DBTextLastName->setText(last + (anyName ? QStringLiteral(")") : QString()));

    const QStringList names = r->FieldNames();
    QStringList values;
    for (const QString& n : names)
        values << r->FieldByName(n)->AsString();
    ShowMail(names, values);
}

void TPreviewPage::ShowMail(const QStringList& names, const QStringList& values)
{
    if (!m_content.Subject().isEmpty())
        c.LabelPSubject->setText(FillPlaceholders(m_content.Subject(), names, values, false));

    if (!m_content.HtmlMode()) {
        QString text = m_content.PlainBody();
        if (m_content.SignatureOn()) {
            // As the mailing appends it: on a line of its own.
            if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')) && !text.endsWith(QLatin1Char('\r')))
                text += QLatin1Char('\n');
            text += m_content.Signature();
        }
        c.PanelWebBrowserP->setVisible(false);
        c.PanelPBody->setVisible(true);
        c.MemoPBody->setPlainText(FillPlaceholders(text, names, values, false));
        return;
    }
    const QString body = FillPlaceholders(m_content.Html(), names, values, true);
    if (body.isEmpty())
        return;
    // The view is shown in its place before the document loads: the engine lays the document
    // out in the size the view has at the load, and a hidden panel's view is a few pixels wide
    // (a long mail laid out that narrow takes far more memory, and is laid out again once shown).
    const bool webHidden = c.PanelWebBrowserP->isHidden();
    const bool plainHidden = c.PanelPBody->isHidden();
    c.PanelPBody->setVisible(false);
    c.PanelWebBrowserP->setVisible(true);
    try {
        c.WebBrowserP->SetDocument(body);
    } catch (...) {
        c.PanelWebBrowserP->setHidden(webHidden);
        c.PanelPBody->setHidden(plainHidden);
        if (OnApplicationException)
            OnApplicationException(std::current_exception());
    }
}

} // namespace app
